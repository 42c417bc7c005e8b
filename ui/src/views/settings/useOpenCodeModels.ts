// The models the OpenCode tool reports, fetched when a view showing them mounts and again on
// demand; the settings and the card dialog both pick from them.
import { useCallback, useEffect, useState } from 'react';
import { callCore } from '../../bridge/commands';

export function useOpenCodeModels() {
  const [models, setModels] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');

  const load = useCallback(async () => {
    setLoading(true);
    setError('');
    try {
      setModels(await callCore('list_opencode_models'));
    } catch (failure) {
      setError(String(failure));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  return { models, loading, error, reload: () => void load() };
}
