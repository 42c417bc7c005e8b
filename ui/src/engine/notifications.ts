// Desktop notifications for the engine: skipped while the window has the focus, shown only with
// the user's permission. The card a notification is about is kept as the pending target, taken
// by whoever handles a click on it (the application shell focuses that card).
import type { Notifier } from './engine';

export interface NotificationPlatform {
  isFocused(): Promise<boolean>;
  // The page's own answer when it has one ("granted", "denied"), else "default".
  decidedPermission(): NotificationPermission;
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<NotificationPermission>;
  send(title: string, body: string): void;
}

export function createNotifier(platform: NotificationPlatform) {
  let pendingTarget: string | null = null;

  async function permitted(): Promise<boolean> {
    const decided = platform.decidedPermission();
    const granted = decided === 'default' ? await platform.isPermissionGranted() : decided === 'granted';
    return granted || (await platform.requestPermission()) === 'granted';
  }

  const notifier: Notifier & { takePendingTarget(): string | null } = {
    async notify(title, body, cardId) {
      if (await platform.isFocused()) return;
      if (!(await permitted())) return;
      pendingTarget = cardId;
      platform.send(title, body);
    },
    takePendingTarget() {
      const target = pendingTarget;
      pendingTarget = null;
      return target;
    },
  };
  return notifier;
}

export interface NotificationClickTarget {
  showAndFocus(): Promise<void>;
  focusTask(cardId: string): void;
  showTasksTab(): void;
}

// A click on any notification brings the window forward and, when a card is waiting to be shown,
// focuses it with the sidebar on its task list.
export async function openFromNotification(
  notifier: { takePendingTarget(): string | null },
  target: NotificationClickTarget,
): Promise<void> {
  await target.showAndFocus();
  const cardId = notifier.takePendingTarget();
  if (cardId === null) return;
  target.focusTask(cardId);
  target.showTasksTab();
}
