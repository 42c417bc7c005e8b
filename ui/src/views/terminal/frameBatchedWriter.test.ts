import { describe, expect, it } from 'vitest';
import { FrameBatchedWriter, type FrameSource } from './frameBatchedWriter';

function manualFrames() {
  const callbacks = new Map<number, () => void>();
  let next = 1;
  const source: FrameSource = {
    request(callback) {
      callbacks.set(next, callback);
      return next++;
    },
    cancel(handle) {
      callbacks.delete(handle);
    },
  };
  return {
    source,
    get waiting() {
      return callbacks.size;
    },
    runFrame() {
      const due = [...callbacks.values()];
      callbacks.clear();
      for (const callback of due) callback();
    },
  };
}

const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
const chunk = (value: string) => new TextEncoder().encode(value);

describe('writing live output once per frame', () => {
  it('joins every chunk of a frame into one write, in order', () => {
    const frames = manualFrames();
    const writes: string[] = [];
    const writer = new FrameBatchedWriter((bytes) => writes.push(text(bytes)), frames.source);
    for (let index = 0; index < 1000; index += 1) writer.push(chunk(`${index},`));
    expect(writes).toEqual([]);
    expect(frames.waiting).toBe(1);
    frames.runFrame();
    expect(writes).toHaveLength(1);
    expect(writes[0]?.split(',').slice(0, 3)).toEqual(['0', '1', '2']);
    expect(writes[0]?.endsWith('999,')).toBe(true);
    writer.push(chunk('next'));
    frames.runFrame();
    expect(writes).toEqual([writes[0], 'next']);
  });

  it("hands a frame's output over in bounded pieces, in order", () => {
    const frames = manualFrames();
    const writes: string[] = [];
    const writer = new FrameBatchedWriter((bytes) => writes.push(text(bytes)), frames.source, 1024, 64);
    const sent = Array.from({ length: 10 }, (_, index) => `chunk-${index}`.padEnd(20, '.'));
    for (const piece of sent) writer.push(chunk(piece));
    frames.runFrame();
    expect(writes.map((piece) => piece.length)).toEqual([64, 64, 64, 8]);
    expect(writes.join('')).toBe(sent.join(''));
  });

  it('drops pending output on discard and asks for no frame it does not need', () => {
    const frames = manualFrames();
    const writes: string[] = [];
    const writer = new FrameBatchedWriter((bytes) => writes.push(text(bytes)), frames.source);
    writer.push(chunk('stale'));
    writer.discard();
    expect(frames.waiting).toBe(0);
    writer.push(new Uint8Array(0));
    expect(frames.waiting).toBe(0);
    writer.push(chunk('fresh'));
    frames.runFrame();
    expect(writes).toEqual(['fresh']);
  });

  it('writes at once when frames stay away and the pending output reaches its bound', () => {
    const frames = manualFrames();
    const writes: number[] = [];
    const writer = new FrameBatchedWriter((bytes) => writes.push(bytes.length), frames.source, 64);
    for (let index = 0; index < 10; index += 1) writer.push(new Uint8Array(10));
    expect(writes).toEqual([70]);
    expect(writer.pending).toBe(30);
  });
});
