/** The three leading numbers of a version text ("2.5.2-beta" → [2, 5, 2]); null without them. */
export function parseVersion(text: string | null | undefined): [number, number, number] | null {
  const m = /^\s*v?(\d+)\.(\d+)\.(\d+)/.exec(text ?? "");
  if (!m) return null;
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

/** Whether `a` is newer than `b`; no when either has no version numbers. */
export function isNewerVersion(a: string | null | undefined, b: string | null | undefined): boolean {
  const va = parseVersion(a);
  const vb = parseVersion(b);
  if (!va || !vb) return false;
  for (let i = 0; i < 3; i += 1) {
    if (va[i] !== vb[i]) return va[i] > vb[i];
  }
  return false;
}
