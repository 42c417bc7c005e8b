#!/usr/bin/env node
// A stand-in model server on 127.0.0.1 for running the real agent tools without leaving the
// machine. It speaks enough of four vendor APIs for one small task:
//   Anthropic Messages      POST …/v1/messages (JSON or SSE), …/v1/messages/count_tokens
//   OpenAI Responses        POST …/responses (JSON or SSE)
//   OpenAI Chat Completions POST …/chat/completions (JSON or SSE)
//   Gemini                  POST …/models/<m>:generateContent, :streamGenerateContent, :countTokens
//   Amp's service           POST /api/internal: only the refusal of a key
// and GET …/models for tools that list models first.
//
// The conversation it plays: while the request offers a file-writing tool and holds no tool result
// yet, the answer is one call of that tool creating `conformance.txt` in the working directory
// named by the prompt line "Working directory (create all files and folders here): <dir>"; after
// that, a final text. Every answer reports the same usage (USAGE below), so a test can compare
// the figures a tool reports.
//
// A key that starts with "rejected" is refused with the vendor's own status and error body; with
// a key that starts with "silent" the request is read and never answered (a model server that
// hangs), until the server stops.
// Every request is appended, as one JSON line {time, method, path, key, body}, to the file named
// by --record. On start the server prints one line {"port": N} on standard output.
//
// Usage: node server.mjs --record FILE [--port N]
import { appendFileSync } from 'node:fs';
import { createServer } from 'node:http';

export const USAGE = { input: 1200, output: 34 };
export const WRITTEN_FILE = 'conformance.txt';
export const WRITTEN_TEXT = 'written through the stand-in model server\n';
export const FINAL_TEXT = 'Done: conformance.txt is written.';
const WORKSPACE_LINE = /Working directory \(create all files and folders here\): ([^\n]+)/;

function parseArguments(argv) {
  const options = { record: undefined, port: 0 };
  for (let index = 0; index < argv.length; index += 2) {
    const [flag, value] = [argv[index], argv[index + 1]];
    if (flag === '--record' && value) options.record = value;
    else if (flag === '--port' && value && /^\d+$/.test(value)) options.port = Number(value);
    else throw new Error(`unknown or incomplete argument: ${flag}`);
  }
  if (!options.record) throw new Error('--record FILE is required');
  return options;
}

// --- reading a request -----------------------------------------------------------------------

function allStrings(value, out = []) {
  if (typeof value === 'string') out.push(value);
  else if (Array.isArray(value)) for (const item of value) allStrings(item, out);
  else if (value && typeof value === 'object') for (const item of Object.values(value)) allStrings(item, out);
  return out;
}

function workspaceOf(body) {
  for (const text of allStrings(body)) {
    const match = WORKSPACE_LINE.exec(text);
    if (match) return match[1].trim();
  }
  return undefined;
}

function keyOf(request, url) {
  const header = request.headers['x-api-key'] ?? request.headers['x-goog-api-key'];
  if (typeof header === 'string') return header;
  const bearer = /^Bearer\s+(.+)$/i.exec(request.headers.authorization ?? '');
  if (bearer) return bearer[1];
  return url.searchParams.get('key') ?? '';
}

// The file-writing tools the agent tools offer, and the arguments each takes to create the file.
const patchText = (path) =>
  `*** Begin Patch\n*** Add File: ${path}\n${WRITTEN_TEXT.replace(/\n$/, '').split('\n').map((line) => `+${line}`).join('\n')}\n*** End Patch\n`;
const quoted = (text) => `'${text.replaceAll("'", `'"'"'`)}'`;
const shellWrite = (path) => `printf '%s' ${quoted(WRITTEN_TEXT)} > ${quoted(path)}`;
const WRITE_TOOLS = [
  { name: 'Write', args: (path) => ({ file_path: path, content: WRITTEN_TEXT }) },
  { name: 'write_file', args: (path) => ({ file_path: path, content: WRITTEN_TEXT }) },
  { name: 'write', args: (path) => ({ filePath: path, content: WRITTEN_TEXT }) },
  { name: 'create', args: (path) => ({ path, file_text: WRITTEN_TEXT }) },
  { name: 'apply_patch', args: (path) => ({ input: patchText(path) }), freeform: (path) => patchText(path) },
  // Codex offers no file tool for a model it has no metadata for: its shell tool writes instead.
  { name: 'exec_command', args: (path) => ({ cmd: shellWrite(path) }) },
  { name: 'shell', args: (path) => ({ command: ['bash', '-c', shellWrite(path)] }) },
];

function chooseWriteTool(offeredNames) {
  return WRITE_TOOLS.find((tool) => offeredNames.includes(tool.name));
}

function targetPath(body) {
  const workspace = workspaceOf(body);
  return workspace ? `${workspace.replace(/\/+$/, '')}/${WRITTEN_FILE}` : WRITTEN_FILE;
}

// --- vendors ---------------------------------------------------------------------------------

function sse(response, events) {
  response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  for (const [name, data] of events) {
    if (name) response.write(`event: ${name}\n`);
    response.write(`data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`);
  }
  response.end();
}

function json(response, status, body) {
  response.writeHead(status, { 'content-type': 'application/json' });
  response.end(JSON.stringify(body));
}

const anthropic = {
  rejected: (response) =>
    json(response, 401, {
      type: 'error',
      error: { type: 'authentication_error', message: 'invalid x-api-key' },
      request_id: 'req_standin',
    }),
  answer(body, response) {
    const offered = (body.tools ?? []).map((tool) => tool.name);
    const hasResult = (body.messages ?? []).some(
      (message) => Array.isArray(message.content) && message.content.some((part) => part.type === 'tool_result'),
    );
    const tool = hasResult ? undefined : chooseWriteTool(offered);
    const model = body.model ?? 'claude-standin';
    const block = tool
      ? { type: 'tool_use', id: 'toolu_standin_1', name: tool.name, input: tool.args(targetPath(body)) }
      : { type: 'text', text: FINAL_TEXT };
    const stopReason = tool ? 'tool_use' : 'end_turn';
    const usage = { input_tokens: USAGE.input, output_tokens: USAGE.output };
    if (!body.stream) {
      json(response, 200, {
        id: 'msg_standin', type: 'message', role: 'assistant', model, content: [block],
        stop_reason: stopReason, stop_sequence: null, usage,
      });
      return;
    }
    const start = tool ? { ...block, input: {} } : { type: 'text', text: '' };
    const delta = tool
      ? { type: 'input_json_delta', partial_json: JSON.stringify(block.input) }
      : { type: 'text_delta', text: FINAL_TEXT };
    sse(response, [
      ['message_start', { type: 'message_start', message: {
        id: 'msg_standin', type: 'message', role: 'assistant', model, content: [], stop_reason: null,
        stop_sequence: null, usage: { input_tokens: USAGE.input, output_tokens: 1 } } }],
      ['content_block_start', { type: 'content_block_start', index: 0, content_block: start }],
      ['content_block_delta', { type: 'content_block_delta', index: 0, delta }],
      ['content_block_stop', { type: 'content_block_stop', index: 0 }],
      ['message_delta', { type: 'message_delta', delta: { stop_reason: stopReason, stop_sequence: null },
        usage: { output_tokens: USAGE.output } }],
      ['message_stop', { type: 'message_stop' }],
    ]);
  },
};

const openAiRejection = (response) =>
  json(response, 401, {
    error: {
      message: 'Incorrect API key provided: rejected***. You can find your API key at https://platform.openai.com/account/api-keys.',
      type: 'invalid_request_error', param: null, code: 'invalid_api_key',
    },
  });

const responses = {
  rejected: openAiRejection,
  answer(body, response) {
    const input = Array.isArray(body.input) ? body.input : [];
    const hasResult = input.some((item) => /_call_output$/.test(item?.type ?? ''));
    const offered = (body.tools ?? []).map((tool) => tool.name ?? tool.function?.name);
    const tool = hasResult ? undefined : chooseWriteTool(offered);
    const freeform = tool && (body.tools ?? []).find((entry) => entry.name === tool.name)?.type === 'custom';
    const path = targetPath(body);
    const item = !tool
      ? { type: 'message', id: 'msg_standin', role: 'assistant', status: 'completed',
          content: [{ type: 'output_text', text: FINAL_TEXT, annotations: [] }] }
      : freeform
        ? { type: 'custom_tool_call', id: 'ctc_standin', call_id: 'call_standin_1', name: tool.name,
            input: tool.freeform(path), status: 'completed' }
        : { type: 'function_call', id: 'fc_standin', call_id: 'call_standin_1', name: tool.name,
            arguments: JSON.stringify(tool.args(path)), status: 'completed' };
    const usage = {
      input_tokens: USAGE.input, input_tokens_details: { cached_tokens: 0 },
      output_tokens: USAGE.output, output_tokens_details: { reasoning_tokens: 0 },
      total_tokens: USAGE.input + USAGE.output,
    };
    const done = { id: 'resp_standin', object: 'response', status: 'completed', model: body.model, output: [item], usage };
    if (!body.stream) return json(response, 200, done);
    const events = [
      ['response.created', { type: 'response.created', response: { ...done, status: 'in_progress', output: [], usage: null } }],
      ['response.output_item.added', { type: 'response.output_item.added', output_index: 0, item }],
    ];
    if (!tool) {
      events.push(['response.output_text.delta', { type: 'response.output_text.delta', item_id: item.id,
        output_index: 0, content_index: 0, delta: FINAL_TEXT }]);
    }
    events.push(['response.output_item.done', { type: 'response.output_item.done', output_index: 0, item }]);
    events.push(['response.completed', { type: 'response.completed', response: done }]);
    sse(response, events);
  },
};

const chat = {
  rejected: openAiRejection,
  answer(body, response) {
    const hasResult = (body.messages ?? []).some((message) => message.role === 'tool');
    const offered = (body.tools ?? []).map((tool) => tool.function?.name ?? tool.name);
    const tool = hasResult ? undefined : chooseWriteTool(offered);
    const model = body.model ?? 'gpt-standin';
    const call = tool && {
      index: 0, id: 'call_standin_1', type: 'function',
      function: { name: tool.name, arguments: JSON.stringify(tool.args(targetPath(body))) },
    };
    const usage = { prompt_tokens: USAGE.input, completion_tokens: USAGE.output, total_tokens: USAGE.input + USAGE.output };
    const finish = tool ? 'tool_calls' : 'stop';
    const base = { id: 'chatcmpl-standin', created: Math.floor(Date.now() / 1000), model };
    if (!body.stream) {
      const message = tool
        ? { role: 'assistant', content: null, tool_calls: [{ ...call, index: undefined }] }
        : { role: 'assistant', content: FINAL_TEXT };
      return json(response, 200, { ...base, object: 'chat.completion',
        choices: [{ index: 0, message, finish_reason: finish }], usage });
    }
    const delta = tool ? { role: 'assistant', content: null, tool_calls: [call] } : { role: 'assistant', content: FINAL_TEXT };
    const chunk = (choices, extra = {}) => [null, { ...base, object: 'chat.completion.chunk', choices, ...extra }];
    sse(response, [
      chunk([{ index: 0, delta, finish_reason: null }]),
      chunk([{ index: 0, delta: {}, finish_reason: finish }]),
      chunk([], { usage }),
      [null, '[DONE]'],
    ]);
  },
};

// A value that fits a JSON schema, for the tools' own side questions (next speaker, routing).
function valueFor(schema, key = '') {
  if (!schema || typeof schema !== 'object') return null;
  if (Array.isArray(schema.enum)) return schema.enum.includes('user') ? 'user' : schema.enum[0];
  const type = String(schema.type ?? '').toLowerCase();
  if (type === 'object' || schema.properties) {
    return Object.fromEntries(Object.entries(schema.properties ?? {}).map(([name, sub]) => [name, valueFor(sub, name)]));
  }
  if (type === 'array') return [];
  if (type === 'boolean') return false;
  if (type === 'number' || type === 'integer') return 0;
  return key === 'next_speaker' ? 'user' : 'stand-in';
}

const gemini = {
  rejected: (response) =>
    json(response, 400, {
      error: {
        code: 400, message: 'API key not valid. Please pass a valid API key.', status: 'INVALID_ARGUMENT',
        details: [{ '@type': 'type.googleapis.com/google.rpc.ErrorInfo', reason: 'API_KEY_INVALID',
          domain: 'googleapis.com', metadata: { service: 'generativelanguage.googleapis.com' } }],
      },
    }),
  answer(body, response, url) {
    const method = url.pathname.split(':').pop();
    if (method === 'countTokens') return json(response, 200, { totalTokens: USAGE.input });
    const contents = body.contents ?? body.request?.contents ?? [];
    const config = body.generationConfig ?? body.config ?? {};
    const schema = config.responseJsonSchema ?? config.responseSchema;
    const hasResult = contents.some((content) => (content.parts ?? []).some((part) => part.functionResponse));
    const offered = (body.tools ?? []).flatMap((tool) => (tool.functionDeclarations ?? []).map((entry) => entry.name));
    const tool = hasResult || schema ? undefined : chooseWriteTool(offered);
    const part = schema
      ? { text: JSON.stringify(valueFor(schema)) }
      : tool
        ? { functionCall: { name: tool.name, args: tool.args(targetPath(body)) } }
        : { text: FINAL_TEXT };
    const answer = {
      candidates: [{ content: { role: 'model', parts: [part] }, finishReason: 'STOP', index: 0 }],
      usageMetadata: { promptTokenCount: USAGE.input, candidatesTokenCount: USAGE.output,
        totalTokenCount: USAGE.input + USAGE.output },
      modelVersion: 'gemini-standin',
    };
    if (method === 'streamGenerateContent') {
      if (url.searchParams.get('alt') === 'sse') return sse(response, [[null, answer]]);
      return json(response, 200, [answer]);
    }
    json(response, 200, answer);
  },
};

const MODELS = {
  object: 'list',
  data: [{ id: 'standin-model', object: 'model', created: 0, owned_by: 'standin' }],
  models: [{ name: 'models/gemini-standin', supportedGenerationMethods: ['generateContent'] }],
};

// Amp talks only to its own service, whose protocol is not public: of it, the stand-in plays
// the refusal of a key (HTTP 401) and nothing more.
const ampService = {
  rejected: (response) => json(response, 401, { error: 'Unauthorized' }),
  answer: (body, response) =>
    json(response, 404, { error: `the stand-in server does not play Amp's ${body.method ?? 'request'}` }),
};

// Which vendor a request is for, by its path.
const ROUTES = [
  { test: (path) => path === '/api/internal', vendor: ampService },
  { test: (path) => /\/messages\/count_tokens$/.test(path), vendor: { rejected: anthropic.rejected,
    answer: (_body, response) => json(response, 200, { input_tokens: USAGE.input }) } },
  { test: (path) => /\/messages$/.test(path), vendor: anthropic },
  { test: (path) => /\/responses$/.test(path), vendor: responses },
  { test: (path) => /\/chat\/completions$/.test(path), vendor: chat },
  { test: (path) => /:(generateContent|streamGenerateContent|countTokens)$/.test(path), vendor: gemini },
];

export function startServer({ record, port = 0 }) {
  const server = createServer((request, response) => {
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size <= 64 * 1024 * 1024) chunks.push(chunk);
    });
    request.on('end', () => {
      const url = new URL(request.url ?? '/', 'http://127.0.0.1');
      const raw = Buffer.concat(chunks).toString('utf8');
      let body = {};
      try {
        body = raw === '' ? {} : JSON.parse(raw);
      } catch {
        body = { unparsed: raw };
      }
      const key = keyOf(request, url);
      appendFileSync(record, `${JSON.stringify({ time: Date.now(), method: request.method, path: url.pathname, key, body })}\n`);
      if (request.method === 'GET' && /\/models$/.test(url.pathname)) return json(response, 200, MODELS);
      const route = ROUTES.find((entry) => entry.test(url.pathname));
      if (!route || request.method !== 'POST') {
        return json(response, 404, { error: { message: `the stand-in server has no ${request.method} ${url.pathname}` } });
      }
      if (key.startsWith('rejected')) return route.vendor.rejected(response);
      if (key.startsWith('silent')) return;
      try {
        route.vendor.answer(body, response, url);
      } catch (error) {
        json(response, 500, { error: { message: `stand-in server: ${error.message}` } });
      }
    });
  });
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const options = parseArguments(process.argv.slice(2));
  const server = await startServer(options);
  process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
  for (const signal of ['SIGTERM', 'SIGINT']) {
    process.on(signal, () => {
      server.closeAllConnections();
      server.close(() => process.exit(0));
    });
  }
}
