// The text shown for a failure, whatever was thrown: an Error's own message (without the "Error:"
// that String() would put before it), or the thrown value itself as text, which is how the
// bridge rejects with the core's message.
export function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
