import { describe, expect, it } from 'vitest';
import { createNotifier, openFromNotification, type NotificationPlatform } from './notifications';

function platform(fields: { focused?: boolean; decided?: NotificationPermission; granted?: boolean; request?: NotificationPermission }) {
  const sent: string[] = [];
  const requests: number[] = [];
  const fake: NotificationPlatform = {
    isFocused: async () => fields.focused ?? false,
    decidedPermission: () => fields.decided ?? 'default',
    isPermissionGranted: async () => fields.granted ?? false,
    requestPermission: async () => {
      requests.push(1);
      return fields.request ?? 'denied';
    },
    send: (title, body) => sent.push(`${title}: ${body}`),
  };
  return { fake, sent, requests };
}

describe('notifications', () => {
  it.each([
    [{ focused: true, decided: 'granted' as const }, 0, 0],
    [{ decided: 'granted' as const }, 1, 0],
    [{ decided: 'denied' as const }, 0, 1],
    [{ granted: true }, 1, 0],
    [{ granted: false, request: 'granted' as const }, 1, 1],
    [{ granted: false, request: 'default' as const }, 0, 1],
  ])('%j shows %i and asks %i times', async (fields, shown, asked) => {
    const { fake, sent, requests } = platform(fields);
    const notifier = createNotifier(fake);
    await notifier.notify('Zarn', '"A" is ready for review', 'card-a');
    expect(sent).toHaveLength(shown);
    expect(requests).toHaveLength(asked);
    expect(notifier.takePendingTarget()).toBe(shown ? 'card-a' : null);
    expect(notifier.takePendingTarget()).toBeNull();
  });

  it('brings the window forward on a click and focuses the card once', async () => {
    const { fake } = platform({ decided: 'granted' });
    const notifier = createNotifier(fake);
    await notifier.notify('Zarn', '"Add a footer" is ready for review', 'card-1');
    const steps: string[] = [];
    const target = {
      showAndFocus: async () => void steps.push('window'),
      focusTask: (cardId: string) => void steps.push(`focus ${cardId}`),
      showTasksTab: () => void steps.push('tasks tab'),
    };
    await openFromNotification(notifier, target);
    await openFromNotification(notifier, target);
    expect(steps).toEqual(['window', 'focus card-1', 'tasks tab', 'window']);
  });
});
