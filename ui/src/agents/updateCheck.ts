/// <reference types="vite/client" />
// The check for a newer release of Zarn. The repository asked is a build setting
// (ZARN_RELEASE_REPOSITORY, "owner/name"); a build without one never makes a request.

// The project's version (CMakeLists.txt), put in by the build.
export const APP_VERSION = import.meta.env.ZARN_VERSION as string;
export const LAST_CHECK_KEY = 'zarn-update-last-check';
export const CHECK_INTERVAL_MS = 1440 * 60 * 1000;

export interface AvailableUpdate {
  version: string;
  url: string;
  notes: string;
}

export type Fetch = (url: string, init: { headers: Record<string, string> }) => Promise<{
  ok: boolean;
  json(): Promise<unknown>;
}>;

export function configuredRepository(): string {
  const value = (import.meta.env?.VITE_ZARN_RELEASE_REPOSITORY as string | undefined) ?? '';
  return /^[A-Za-z0-9_.-]+\/[A-Za-z0-9_.-]+$/.test(value) ? value : '';
}

function versionParts(version: string): number[] {
  return version.split('.').map((part) => {
    const parsed = Number.parseInt(part, 10);
    return Number.isNaN(parsed) ? 0 : parsed;
  });
}

export function isNewerVersion(latest: string, current: string): boolean {
  const a = versionParts(latest);
  const b = versionParts(current);
  for (let index = 0; index < Math.max(a.length, b.length); index += 1) {
    const difference = (a[index] ?? 0) - (b[index] ?? 0);
    if (difference !== 0) return difference > 0;
  }
  return false;
}

// Resolves with the newer release, or null when there is none, no repository is configured, or
// anything fails.
export async function checkForUpdate(
  repository: string,
  fetchRelease: Fetch,
  currentVersion: string = APP_VERSION,
): Promise<AvailableUpdate | null> {
  if (repository === '') return null;
  try {
    const response = await fetchRelease(`https://api.github.com/repos/${repository}/releases/latest`, {
      headers: { Accept: 'application/vnd.github+json' },
    });
    if (!response.ok) return null;
    const release = (await response.json()) as Record<string, unknown>;
    const version = String(release.tag_name ?? '').replace(/^[vV]/, '');
    if (version === '' || !isNewerVersion(version, currentVersion)) return null;
    return { version, url: String(release.html_url ?? ''), notes: String(release.body ?? '') };
  } catch {
    return null;
  }
}

// At most one automatic check per day. The time is written before the request so that a page
// reloaded while a request hangs does not ask again.
export async function dailyUpdateCheck(
  storage: Pick<Storage, 'getItem' | 'setItem'>,
  now: number,
  check: () => Promise<AvailableUpdate | null>,
): Promise<AvailableUpdate | null> {
  const last = Number(storage.getItem(LAST_CHECK_KEY) ?? '');
  if (Number.isFinite(last) && last > 0 && now - last < CHECK_INTERVAL_MS) return null;
  storage.setItem(LAST_CHECK_KEY, String(now));
  return check();
}
