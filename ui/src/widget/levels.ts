// The seven level bars of a listening pill.
export const BAR_COUNT = 7;
export const REST_LEVEL = 0.15;
export const BAR_WEIGHTS = [0.62, 0.8, 0.94, 1, 0.94, 0.8, 0.62];

export function isLevelList(value: unknown): value is number[] {
  return Array.isArray(value) && value.length === BAR_COUNT && value.every((v) => typeof v === "number" && Number.isFinite(v));
}

/** Vertical scale and opacity of bar i for level v. */
export function barShape(i: number, v: number, compact: boolean): { scale: number; opacity: number } {
  const w = Math.min(1, 1.55 * Math.max(0, v) ** 0.55) * BAR_WEIGHTS[i];
  const floor = compact ? 2 / 12 : 3 / 16;
  return { scale: Math.max(floor, w), opacity: 0.55 + 0.45 * w };
}
