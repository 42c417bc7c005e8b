import { describe, expect, it } from 'vitest';
import { CHECK_INTERVAL_MS, LAST_CHECK_KEY, checkForUpdate, dailyUpdateCheck, isNewerVersion, type Fetch } from './updateCheck';
import { MemoryLocalStorage } from '../board/testStores';

describe('isNewerVersion', () => {
  it.each([
    ['0.10.0', '0.9.0', true],
    ['0.9', '0.9.0', false],
    ['0.9.0.1', '0.9.0', true],
    ['1.x', '0.9.0', true],
    ['0.x.5', '0.9.0', false],
    ['0.9.0', '0.9.0', false],
  ])('%s against %s: %s', (latest, current, newer) => {
    expect(isNewerVersion(latest, current)).toBe(newer);
  });
});

function releaseFetch(release: Record<string, unknown>, ok = true) {
  const requests: { url: string; accept: string | undefined }[] = [];
  const fetchRelease: Fetch = async (url, init) => {
    requests.push({ url, accept: init.headers.Accept });
    return { ok, json: async () => release };
  };
  return { requests, fetchRelease };
}

describe('checkForUpdate', () => {
  it('reports a newer tag with its page and notes', async () => {
    const { requests, fetchRelease } = releaseFetch({ tag_name: 'V0.10.0', html_url: 'https://r/1', body: 'notes' });
    expect(await checkForUpdate('ann/zarn', fetchRelease)).toEqual({ version: '0.10.0', url: 'https://r/1', notes: 'notes' });
    expect(requests).toEqual([
      { url: 'https://api.github.com/repos/ann/zarn/releases/latest', accept: 'application/vnd.github+json' },
    ]);
  });

  it('reports nothing for an older tag, a failed response, an error, or no repository', async () => {
    expect(await checkForUpdate('ann/zarn', releaseFetch({ tag_name: 'v0.9' }).fetchRelease)).toBeNull();
    expect(await checkForUpdate('ann/zarn', releaseFetch({ tag_name: 'v9.0.0' }, false).fetchRelease)).toBeNull();
    expect(await checkForUpdate('ann/zarn', async () => Promise.reject(new Error('offline')))).toBeNull();
    const unused = releaseFetch({ tag_name: 'v9.0.0' });
    expect(await checkForUpdate('', unused.fetchRelease)).toBeNull();
    expect(unused.requests).toHaveLength(0);
  });
});

describe('dailyUpdateCheck', () => {
  it('checks once a day and records the time before asking', async () => {
    const storage = new MemoryLocalStorage();
    let checks = 0;
    const check = async () => {
      checks += 1;
      expect(storage.getItem(LAST_CHECK_KEY)).not.toBeNull();
      return null;
    };
    const morning = Date.UTC(2026, 5, 1, 8);
    await dailyUpdateCheck(storage, morning, check);
    await dailyUpdateCheck(storage, morning + 6 * 3600_000, check);
    expect(checks).toBe(1);
    await dailyUpdateCheck(storage, morning + CHECK_INTERVAL_MS, check);
    expect(checks).toBe(2);
  });
});
