import { describe, expect, it } from 'vitest';
import { AgentLogStore } from '../board/agentLog';
import { agentStatusOf } from './waiting';
import {
  agentStatusPhrase,
  buildAgentPrompt,
  buildCommandLine,
  lastNonEmptyLine,
  parseCost,
  parseTokens,
  rewriteAttachedFiles,
  runUsage,
} from './text';

describe('cost and tokens', () => {
  it.each([
    ['Total cost: $0.42\nTotal cost: $0.42\nSpent $1.10 session\n', 1.1],
    ['Total cost so far $0.10\nTotal cost so far $0.35\n', 0.35],
    ['cost: $.5', 0.5],
    ['Cost $3 and cost $4', 4],
    ['no money here', undefined],
  ])('cost of %j is %s', (log, cost) => {
    expect(parseCost(log)).toBe(cost);
  });

  it.each([
    ['Tokens: 0.5k sent, 20 received', 520],
    ['0.5k tokens sent, 20 tokens received', 520],
    ['1,234 tokens sent ... 1.2m tokens received', 1_201_234],
    ['tokens: 12k\ntokens: 15k', 15_000],
    ['.. sent .. received', undefined],
    ['nothing', undefined],
  ])('tokens of %j are %s', (log, tokens) => {
    expect(parseTokens(log)).toBe(tokens);
  });

  it.each([
    [{ cost_usd: 0.25, input_tokens: 1200, output_tokens: 34 }, 'Total cost: $9.99\ntokens: 5k', 0.25, 1234],
    [{ output_tokens: 34 }, 'Total cost: $9.99', 9.99, 34],
    [{ cost_usd: 0 }, 'tokens: 5k', 0, 5000],
    [{}, 'Total cost: $1.50\ntokens: 5k', 1.5, 5000],
    [{}, 'nothing', undefined, undefined],
  ])('the tool\'s own figures %j win over the log %j', (reported, log, cost, tokens) => {
    expect(runUsage(reported, log)).toEqual({ cost, tokens });
  });
});

describe('the status phrase', () => {
  it.each([
    ['', 0, 'Working…'],
    ['Do you want to proceed?', 0, 'Waiting for input'],
    ['❯ 1. Yes', 0, 'Waiting for input'],
    ['Permission required for rm', 0, 'Waiting for input'],
    ['tool_use: Edit src/a.ts', 0, 'Editing file…'],
    ['Edit src/app.py', 0, 'Editing file…'],
    ['Write notes/todo.md', 0, 'Editing file…'],
    ['Run: npm test', 0, 'Running command…'],
    ['Read src/editor.ts', 0, 'Reading files…'],
    ['Search TODO', 0, 'Reading files…'],
    ['Read files', 0, 'Reading files…'],
    ['$ bash -c ls', 0, 'Running command…'],
    ['thinking about it', 0, 'Thinking…'],
    ['Which one?', 7_999, 'Working…'],
    ['Which one?', 8_000, 'Waiting for input'],
    ['Please CONFIRM', 9_000, 'Waiting for input'],
    ['All good.', 60_000, 'Working…'],
  ])('%j after %i ms of silence is %s', (line, idle, phrase) => {
    expect(agentStatusPhrase(line, idle)).toBe(phrase);
  });

  it('reads the last line that is not blank', () => {
    expect(lastNonEmptyLine('first\n  second  \r\n \n\n')).toBe('second');
    expect(lastNonEmptyLine('\n\n')).toBe('');
  });
});

describe("a card's status phrase read from its live log", () => {
  const history = 'Read src/old.ts\n'.repeat(4000);
  it.each([
    ['a short last line after a long history', `${history}Run: npm test\n`, 'Running command…'],
    ['a last line longer than the end the phrase reads', `${history}Edit src/a.ts ${'x'.repeat(6000)}\n`, 'Editing file…'],
    ['a line followed by more blank lines than that end', `${history}Run: npm test\n${' \n'.repeat(3000)}`, 'Running command…'],
    ['one line with no line break at all', `Edit src/a.ts ${'y'.repeat(9000)}`, 'Editing file…'],
  ])('%s', (_, log, phrase) => {
    const logs = new AgentLogStore(() => 0);
    for (let at = 0; at < log.length; at += 1000) logs.append('card', log.slice(at, at + 1000));
    expect(agentStatusOf(logs, 'card', 0)).toBe(phrase);
  });
});

describe('prompt and command line', () => {
  it('writes the prompt without git and with earlier follow-ups', () => {
    const prompt = buildAgentPrompt({
      taskText: ' Fix the tests ',
      workspace: '/p',
      usesGit: false,
      followUp: { earlier: ['one', 'two'], current: ' three ' },
    });
    expect(prompt.split('\n')).toEqual([
      'Working directory (create all files and folders here): /p',
      'Use paths relative to this directory unless an attached file path is given.',
      "When the task says 'project root', it means this working directory — not your main project folder on disk.",
      '',
      'You already worked on this task in this working directory. Your earlier changes are present — build on them, do not start over.',
      '',
      'Original task (already addressed):',
      'Fix the tests',
      '',
      'Earlier follow-ups (already addressed):',
      '- one',
      '- two',
      '',
      'Follow-up to carry out now:',
      'three',
    ]);
  });

  it('hands attached files over as @ references after the task, also in a follow-up', () => {
    const attachedFiles = ['/w/src/a.ts', '/w/my notes.md', '/w/say "hi".txt'];
    const references = ['', 'Attached files (read them first):', '@/w/src/a.ts', '@"/w/my notes.md"', '@"/w/say \\"hi\\".txt"'];
    const first = buildAgentPrompt({ taskText: 'Fix it', workspace: '/w', usesGit: true, attachedFiles });
    expect(first.split('\n').slice(-6)).toEqual(['Fix it', ...references]);
    const followUp = buildAgentPrompt({
      taskText: 'Fix it',
      workspace: '/w',
      usesGit: true,
      attachedFiles,
      followUp: { earlier: [], current: 'And the docs' },
    });
    expect(followUp.split('\n').slice(-6)).toEqual(['And the docs', ...references]);
    expect(buildAgentPrompt({ taskText: 'Fix it', workspace: '/w', usesGit: true, attachedFiles: [] })).not.toContain('Attached');
  });

  it('moves files of the project into the workspace and leaves others alone', () => {
    const files = ['/home/ann/app/src/a.ts', '/home/ann/application/b.ts', '/tmp/c.ts'];
    expect(rewriteAttachedFiles(files, '/home/ann/app/', '/w/card/')).toEqual([
      '/w/card/src/a.ts',
      '/home/ann/application/b.ts',
      '/tmp/c.ts',
    ]);
    expect(rewriteAttachedFiles(files, '/home/ann/app', '/home/ann/app/')).toEqual(files);
  });

  it('puts each file into the command as one quoted word and fills the workspace', () => {
    const command = buildCommandLine('agent -C "{{workspace}}" "{{prompt}}" {{files}}', ["/w/it's $(x).ts"], '/w');
    expect(command).toBe(`agent -C "/w" "{{prompt}}" '/w/it'"'"'s $(x).ts'`);
    expect(buildCommandLine('agent {{files}}  ', [], '/w')).toBe('agent');
  });
});
