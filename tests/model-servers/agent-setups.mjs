// How each real agent tool is pointed at the stand-in model server: the environment and the
// configuration files it reads from its (temporary) home folder. Used by the conformance suite and
// by capture-agent-errors.mjs. Every address in here is 127.0.0.1.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

export const STANDIN_MODEL = 'standin-model';

// Variables that would send traffic elsewhere, or make a tool phone home, set for every tool.
export function quietEnvironment(home) {
  const closed = 'http://127.0.0.1:9';
  return {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_STATE_HOME: join(home, '.local/state'),
    HTTP_PROXY: closed,
    HTTPS_PROXY: closed,
    http_proxy: closed,
    https_proxy: closed,
    ALL_PROXY: closed,
    NO_PROXY: '127.0.0.1,localhost',
    no_proxy: '127.0.0.1,localhost',
    DO_NOT_TRACK: '1',
    NO_COLOR: '1',
    CI: '1',
  };
}

function writeJson(path, value) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, `${JSON.stringify(value, null, 2)}\n`);
}

// Each setup writes what the tool reads from `home` and answers the environment of a run.
// `key` is the API key to send (undefined: none, the "not logged in" case).
export const AGENT_SETUPS = {
  claude({ base, home, key }) {
    return {
      ANTHROPIC_BASE_URL: base,
      ...(key === undefined ? {} : { ANTHROPIC_API_KEY: key }),
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      DISABLE_AUTOUPDATER: '1',
      CLAUDE_CONFIG_DIR: join(home, '.claude'),
    };
  },
  codex({ base, home, key }) {
    const codexHome = join(home, '.codex');
    mkdirSync(codexHome, { recursive: true });
    writeFileSync(
      join(codexHome, 'config.toml'),
      [
        `model = "${STANDIN_MODEL}"`,
        'model_provider = "standin"',
        '[model_providers.standin]',
        'name = "Stand-in"',
        `base_url = "${base}/v1"`,
        'env_key = "STANDIN_API_KEY"',
        'wire_api = "responses"',
        '',
      ].join('\n'),
    );
    return { CODEX_HOME: codexHome, ...(key === undefined ? {} : { STANDIN_API_KEY: key }) };
  },
  opencode({ base, home, key }) {
    writeJson(join(home, '.config/opencode/opencode.json'), {
      $schema: 'https://opencode.ai/config.json',
      autoupdate: false,
      share: 'disabled',
      model: `standin/${STANDIN_MODEL}`,
      provider: {
        standin: {
          npm: '@ai-sdk/openai-compatible',
          name: 'Stand-in',
          options: { baseURL: `${base}/v1`, ...(key === undefined ? {} : { apiKey: key }) },
          models: { [STANDIN_MODEL]: { name: 'Stand-in model', tool_call: true } },
        },
      },
    });
    return { OPENCODE_DISABLE_MODELS_FETCH: 'true', OPENCODE_DISABLE_AUTOUPDATE: 'true' };
  },
  gemini({ base, home, key }) {
    writeJson(join(home, '.gemini/settings.json'), {
      security: { auth: { selectedType: 'gemini-api-key' } },
      general: { disableAutoUpdate: true, disableUpdateNag: true },
      privacy: { usageStatisticsEnabled: false },
      telemetry: { enabled: false },
    });
    return {
      GOOGLE_GEMINI_BASE_URL: base,
      ...(key === undefined ? {} : { GEMINI_API_KEY: key }),
    };
  },
  copilot({ base, key }) {
    return {
      COPILOT_PROVIDER_BASE_URL: `${base}/v1`,
      COPILOT_PROVIDER_TYPE: 'openai',
      COPILOT_MODEL: STANDIN_MODEL,
      ...(key === undefined ? {} : { COPILOT_PROVIDER_API_KEY: key }),
    };
  },
  amp({ base, key }) {
    return { AMP_URL: base, ...(key === undefined ? {} : { AMP_API_KEY: key }) };
  },
};

// A tool without a setup (a fake standing in for one) gets the quiet environment alone.
export function agentEnvironment(tool, { base, home, key }) {
  mkdirSync(home, { recursive: true });
  return { ...quietEnvironment(home), ...(AGENT_SETUPS[tool]?.({ base, home, key }) ?? {}) };
}
