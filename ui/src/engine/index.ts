// The window's one engine, wired to the shared board, log store, tool cache and banner. The
// application shell calls `engine.attach()` when the workspace mounts and `engine.startUp()`
// once the board has been read and the tools scanned.
import { cli } from '../agents/cli';
import { agentLogStore } from '../board/agentLog';
import { board, boardStore } from '../board/store';
import { appWindow, notification } from '../bridge/index';
import { bannerStore } from './banner';
import { createEngine } from './engine';
import { createNotifier } from './notifications';
import { createRaces } from './race';

const sharedBoard = { store: boardStore, actions: board };

export const notifier = createNotifier({
  isFocused: () => appWindow.isFocused(),
  decidedPermission: () => (typeof Notification === 'undefined' ? 'default' : Notification.permission),
  isPermissionGranted: () => notification.isPermissionGranted(),
  requestPermission: () => notification.requestPermission(),
  send: (title, body) => notification.sendNotification({ title, body }),
});

export const engine = createEngine({ board: sharedBoard, logs: agentLogStore, cli, banner: bannerStore, notifier });

export const races = createRaces({ board: sharedBoard, engine, logs: agentLogStore });
