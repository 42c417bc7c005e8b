// What the engine reads out of an agent's output and what it writes into an agent's command:
// input prompts, the status phrase, cost and tokens, the prompt text and the command line.
// Pure functions; the engine (engine.ts) calls them with a card's log and settings.

const INPUT_PROMPTS: readonly RegExp[] = [
  /do you want/i,
  /would you like/i,
  /\(y\/n\)|\[y\/n\]|\by\/n\b/i,
  /press (enter|return)/i,
  /❯\s*\d/i,
  /waiting for (your )?input/i,
  /needs? your (input|approval|permission)/i,
  /permission (to |required)/i,
];

export const WAITING_PHRASE = 'Waiting for input';
// How long a question-like last line must stand unanswered before the agent counts as waiting.
export const QUESTION_SILENCE_MS = 8000;

export function lastNonEmptyLine(log: string): string {
  let end = log.length;
  while (end > 0) {
    const start = log.lastIndexOf('\n', end - 1);
    const line = log.slice(start + 1, end).trim();
    if (line !== '') return line;
    end = start < 0 ? 0 : start;
  }
  return '';
}

export function isInputPrompt(line: string): boolean {
  return INPUT_PROMPTS.some((pattern) => pattern.test(line));
}

export function isQuestionLike(line: string): boolean {
  return /\?\s*$|\bconfirm\b/i.test(line);
}

// The lines the core writes for a tool call of a tool that reports its events ("Edit src/app.py",
// "Run: npm test", "Read README.md").
const TOOL_CALL_PHRASES: readonly [RegExp, string][] = [
  [/^(Edit|Write|Delete) \S/, 'Editing file…'],
  [/^Run: /, 'Running command…'],
  [/^(Read|Search|List)( \S|$)/, 'Reading files…'],
];

// Rules in order; the first that applies names the phrase.
export function agentStatusPhrase(line: string, idleMs: number): string {
  if (line === '') return 'Working…';
  if (isInputPrompt(line)) return WAITING_PHRASE;
  const toolCall = TOOL_CALL_PHRASES.find(([pattern]) => pattern.test(line));
  if (toolCall) return toolCall[1];
  const lower = line.toLowerCase();
  if (/tool_use|edit|write|patch/.test(lower)) return 'Editing file…';
  if (/bash|shell|run|exec/.test(lower)) return 'Running command…';
  if (/thinking|reasoning/.test(lower)) return 'Thinking…';
  if (isQuestionLike(line) && idleMs >= QUESTION_SILENCE_MS) return WAITING_PHRASE;
  return 'Working…';
}

// --- cost and tokens -------------------------------------------------------------------------

const COST_PATTERNS: readonly RegExp[] = [
  /\$([0-9]*\.?[0-9]+)\s*session/gi,
  /total cost[^$\n]*\$([0-9]*\.?[0-9]+)/gi,
  /\bcost:?\s*\$([0-9]*\.?[0-9]+)/gi,
];
const SENT_RECEIVED =
  /([\d,.]+k?m?)\s*(?:tokens?\s*)?sent[^\n]*?([\d,.]+k?m?)\s*(?:tokens?\s*)?received/gi;
const TOKENS = /\btokens?:?\s*([\d,.]+k?m?)\b/gi;

function lastMatch(text: string, pattern: RegExp): RegExpMatchArray | undefined {
  let last: RegExpMatchArray | undefined;
  for (const match of text.matchAll(pattern)) last = match;
  return last;
}

export function parseCost(log: string): number | undefined {
  for (const pattern of COST_PATTERNS) {
    const match = lastMatch(log, pattern);
    const value = Number(match?.[1]);
    if (match && Number.isFinite(value)) return value;
  }
  return undefined;
}

export function parseTokenCount(text: string): number | undefined {
  const match = /^([0-9]*\.?[0-9]+)(k|m)?$/.exec(text.toLowerCase().replaceAll(',', ''));
  if (!match) return undefined;
  const scale = match[2] === 'k' ? 1000 : match[2] === 'm' ? 1000000 : 1;
  return Math.round(Number(match[1]) * scale);
}

export function parseTokens(log: string): number | undefined {
  const pair = lastMatch(log, SENT_RECEIVED);
  if (pair) {
    const sent = parseTokenCount(pair[1] ?? '');
    const received = parseTokenCount(pair[2] ?? '');
    if (sent === undefined && received === undefined) return undefined;
    return (sent ?? 0) + (received ?? 0);
  }
  const single = lastMatch(log, TOKENS);
  return single ? parseTokenCount(single[1] ?? '') : undefined;
}

// The tool's own figures when the run reported them, else what its output shows.
export function runUsage(
  reported: { cost_usd?: number; input_tokens?: number; output_tokens?: number },
  log: string,
): { cost: number | undefined; tokens: number | undefined } {
  const counted = reported.input_tokens !== undefined || reported.output_tokens !== undefined;
  return {
    cost: reported.cost_usd ?? parseCost(log),
    tokens: counted ? (reported.input_tokens ?? 0) + (reported.output_tokens ?? 0) : parseTokens(log),
  };
}

// --- prompt and command line -----------------------------------------------------------------

export interface PromptInput {
  taskText: string;
  workspace: string;
  usesGit: boolean;
  // Earlier follow-ups oldest first, then the one to carry out now.
  followUp?: { earlier: string[]; current: string };
  // Files handed over in the prompt as "@path" references (for templates without "{{files}}").
  attachedFiles?: readonly string[];
}

// Claude Code's form for a reference whose path has white space or quotes in it.
export function fileReference(path: string): string {
  return /[\s"']/.test(path) ? `@"${path.replaceAll('"', '\\"')}"` : `@${path}`;
}

function attachedFilesSection(files: readonly string[] | undefined): string[] {
  if (!files || files.length === 0) return [];
  return ['', 'Attached files (read them first):', ...files.map(fileReference)];
}

export function taskText(card: { title: string; description: string }): string {
  return card.description.trim() !== '' ? card.description : card.title;
}

export function buildAgentPrompt(input: PromptInput): string {
  const lines = [
    `Working directory (create all files and folders here): ${input.workspace}`,
    'Use paths relative to this directory unless an attached file path is given.',
    "When the task says 'project root', it means this working directory — not your main project folder on disk.",
  ];
  if (input.usesGit) {
    lines.push(
      '',
      'This is an isolated Git worktree. Changes stay here until you click Review Diff → Approve & Merge in Zarn.',
      'Git does not track empty folders. When creating a new directory, add a placeholder file inside it (for example `.gitkeep`) so Zarn can merge it into your project.',
    );
  }
  const task = input.taskText.trim();
  if (!input.followUp) {
    lines.push('', task, ...attachedFilesSection(input.attachedFiles));
    return lines.join('\n');
  }
  const onBranch = input.usesGit ? ' on the current branch' : '';
  lines.push(
    '',
    `You already worked on this task in this working directory. Your earlier changes are present${onBranch} — build on them, do not start over.`,
    '',
    'Original task (already addressed):',
    task,
  );
  if (input.followUp.earlier.length > 0) {
    lines.push('', 'Earlier follow-ups (already addressed):', ...input.followUp.earlier.map((text) => `- ${text}`));
  }
  lines.push('', 'Follow-up to carry out now:', input.followUp.current.trim(), ...attachedFilesSection(input.attachedFiles));
  return lines.join('\n');
}

const withoutTrailingSlashes = (path: string) => path.replace(/\/+$/, '');

// Files inside the project are handed to the agent at the same place inside its own workspace.
export function rewriteAttachedFiles(files: readonly string[], projectPath: string, workspace: string): string[] {
  const project = withoutTrailingSlashes(projectPath);
  const target = withoutTrailingSlashes(workspace);
  if (project === target) return [...files];
  return files.map((file) => (file.startsWith(`${project}/`) ? `${target}${file.slice(project.length)}` : file));
}

// Single-quote quoting, the form the core uses for every path it puts into shell text.
export function quoteShellWord(word: string): string {
  return `'${word.replaceAll("'", `'"'"'`)}'`;
}

// The command line runs through the login shell, so each attached path is quoted as one word:
// a file name with spaces or shell characters must reach the agent as a name, not as shell text.
// "{{prompt}}" stays for the core, which puts the prompt in a file of its own.
export function buildCommandLine(template: string, files: readonly string[], workspace: string): string {
  const fileWords = files.map(quoteShellWord).join(' ');
  return template.replaceAll('{{files}}', fileWords).trim().replaceAll('{{workspace}}', workspace);
}
