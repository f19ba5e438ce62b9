// Marks the words of a transcript that a pending suggestion names.

export interface TextPiece {
  text: string;
  highlighted: boolean;
}

/** The lower-case detected words of the pending suggestions. */
export function suggestionWordSet(words: readonly string[]): Set<string> {
  return new Set(words.map((w) => w.toLowerCase()));
}

/** Splits at whitespace runs (kept as pieces) and marks the pieces whose core is in the set. */
export function highlightPieces(text: string, words: Set<string>): TextPiece[] {
  const pieces = text.split(/(\s+)/).filter((p) => p !== "");
  return pieces.map((piece) => {
    if (/^\s+$/.test(piece)) return { text: piece, highlighted: false };
    const core = piece.replace(/^[^A-Za-z0-9]+/, "").replace(/[^A-Za-z0-9]+$/, "");
    return { text: piece, highlighted: core !== "" && words.has(core.toLowerCase()) };
  });
}
