// Gathers a session's live output chunks and hands them to the terminal as one write per
// animation frame, so an agent that prints thousands of small chunks a second costs the page one
// parse per frame instead of one per chunk. Driven by the card's terminal; the frame source is
// a parameter so the batching can be tested against a clock of the test's own.

export interface FrameSource {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export const animationFrames: FrameSource = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

// A page in a background tab gets no frames; beyond this much pending output it is written at
// once, so the pending bytes stay bounded however long the frames stay away.
export const MAX_PENDING_BYTES = 4 * 1024 * 1024;

// xterm.js parses one write without a pause but yields to the page between writes, so a frame's
// output is handed over in pieces of this size rather than as one block.
export const MAX_WRITE_BYTES = 16 * 1024;

export function concatBytes(chunks: readonly Uint8Array[], total: number): Uint8Array {
  if (chunks.length === 1 && chunks[0]) return chunks[0];
  const joined = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    joined.set(chunk, at);
    at += chunk.length;
  }
  return joined;
}

export class FrameBatchedWriter {
  private chunks: Uint8Array[] = [];
  private pendingBytes = 0;
  private frame: number | null = null;

  constructor(
    private readonly write: (bytes: Uint8Array) => void,
    private readonly frames: FrameSource = animationFrames,
    private readonly maxPendingBytes: number = MAX_PENDING_BYTES,
    private readonly maxWriteBytes: number = MAX_WRITE_BYTES,
  ) {}

  push(bytes: Uint8Array): void {
    if (bytes.length === 0) return;
    this.chunks.push(bytes);
    this.pendingBytes += bytes.length;
    if (this.pendingBytes >= this.maxPendingBytes) {
      this.flush();
      return;
    }
    if (this.frame === null) this.frame = this.frames.request(() => this.flush());
  }

  flush(): void {
    this.cancelFrame();
    if (this.chunks.length === 0) return;
    const bytes = concatBytes(this.chunks, this.pendingBytes);
    this.chunks = [];
    this.pendingBytes = 0;
    for (let start = 0; start < bytes.length; start += this.maxWriteBytes) {
      this.write(bytes.subarray(start, start + this.maxWriteBytes));
    }
  }

  // Drops what has not been written yet: the terminal is being reset and replayed from the
  // session's buffer, which already holds it.
  discard(): void {
    this.cancelFrame();
    this.chunks = [];
    this.pendingBytes = 0;
  }

  get pending(): number {
    return this.pendingBytes;
  }

  private cancelFrame(): void {
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
  }
}
