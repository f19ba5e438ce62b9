// Draws the 1080 × 810 share card on a canvas and encodes it as PNG.
import { formatNumber } from "../format";
import { durationText, type CardFigures } from "./statsFigures";

export const CARD_WIDTH = 1080;
export const CARD_HEIGHT = 810;
// The preview in the dialog is set in the page's own faces; the card names them first so that the
// image saved or copied looks like it. Without them (the system lists alone) Linux drew the card in
// DejaVu, since it has none of the macOS and Windows faces the lists name.
const MONO = '"JetBrains Mono", ui-monospace, SFMono-Regular, Menlo, monospace';
const SANS = '"Plus Jakarta Sans", -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif';
/** The faces the card draws with. A canvas draws with what is loaded at that moment, never waiting for a face. */
export const CARD_FACES = [`bold 64px ${SANS}`, `600 16px ${MONO}`] as const;

/** Where a text landed on the card: its ink box in card pixels. */
export interface TextBox {
  text: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Largest font size up to `preferred` at which `widthAt(preferred)` scaled down fits in `max`. */
export function fittedSize(widthAt: (size: number) => number, preferred: number, max: number): number {
  const w = widthAt(preferred);
  return w <= max ? preferred : Math.floor((preferred * max) / w);
}

/** Width of text drawn one character at a time with `spacing` between characters. */
export function spacedWidth(ctx: Pick<CanvasRenderingContext2D, "measureText">, text: string, spacing: number): number {
  if (!text) return 0;
  let w = 0;
  for (const ch of text) w += ctx.measureText(ch).width + spacing;
  return w - spacing;
}

type Recorder = (text: string, x: number, y: number, width: number) => void;

function recorder(ctx: CanvasRenderingContext2D, boxes: TextBox[] | undefined): Recorder {
  return (text, x, y, width) => {
    if (!boxes || !text.trim()) return;
    const m = ctx.measureText(text);
    boxes.push({ text, left: x, top: y - m.actualBoundingBoxAscent, right: x + width, bottom: y + m.actualBoundingBoxDescent });
  };
}

function drawSpaced(ctx: CanvasRenderingContext2D, text: string, x: number, y: number, spacing: number, note?: Recorder): number {
  let cx = x;
  for (const ch of text) {
    ctx.fillText(ch, cx, y);
    cx += ctx.measureText(ch).width + spacing;
  }
  note?.(text, x, y, cx - spacing - x);
  return cx - spacing;
}

function drawPlain(ctx: CanvasRenderingContext2D, text: string, x: number, y: number, note: Recorder): number {
  ctx.fillText(text, x, y);
  const w = ctx.measureText(text).width;
  note(text, x, y, w);
  return w;
}

// Content spans x 56 to 1024. The positions follow the card's design; sizes shrink only where a
// figure would not fit (totals to ten digits, long durations), and the footer sits below the
// figures' row rather than on it.
const LEFT = 56;
const RIGHT = 1024;
const CELL = 242;
const CELL_PAD = 16;
const FOOTER_Y = 768;

/** The longest prefix of `text` that fits in `max` pixels, with "…" when cut (binary search). */
export function fitText(measure: (t: string) => number, text: string, max: number): string {
  if (measure(text) <= max) return text;
  let lo = 0;
  let hi = text.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (measure(`${text.slice(0, mid)}…`) <= max) lo = mid;
    else hi = mid - 1;
  }
  return `${text.slice(0, lo)}…`;
}

/** Draws the card; with `boxes`, also notes where every text landed. */
export function drawCard(ctx: CanvasRenderingContext2D, f: CardFigures, domain: string, boxes?: TextBox[]): void {
  const note = recorder(ctx, boxes);
  const W = CARD_WIDTH;
  const H = CARD_HEIGHT;
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = "high";
  ctx.textBaseline = "top";

  const bg = ctx.createLinearGradient(0, 0, 0, H);
  bg.addColorStop(0, "#121216");
  bg.addColorStop(1, "#0a0a0b");
  ctx.fillStyle = bg;
  ctx.fillRect(0, 0, W, H);

  ctx.strokeStyle = "rgba(255,255,255,0.04)";
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let x = 80; x < W; x += 80) {
    ctx.moveTo(x + 0.5, 0);
    ctx.lineTo(x + 0.5, H);
  }
  for (let y = 80; y < H; y += 80) {
    ctx.moveTo(0, y + 0.5);
    ctx.lineTo(W, y + 0.5);
  }
  ctx.stroke();

  const glow = ctx.createRadialGradient(1000, 730, 0, 1000, 730, 460);
  glow.addColorStop(0, "rgba(74,222,128,0.20)");
  glow.addColorStop(1, "rgba(74,222,128,0)");
  ctx.fillStyle = glow;
  ctx.fillRect(0, 0, W, H);

  ctx.strokeStyle = "rgba(255,255,255,0.08)";
  ctx.lineWidth = 2;
  ctx.strokeRect(1, 1, 1078, 808);

  ctx.fillStyle = "rgba(255,255,255,0.06)";
  ctx.fillRect(0, 55, W, 1);

  const dotGlow = ctx.createRadialGradient(60, 28, 0, 60, 28, 16);
  dotGlow.addColorStop(0, "rgba(74,222,128,0.55)");
  dotGlow.addColorStop(1, "rgba(74,222,128,0)");
  ctx.fillStyle = dotGlow;
  ctx.fillRect(40, 12, 48, 32);
  ctx.fillStyle = "#4ade80";
  ctx.fillRect(56, 24, 8, 8);

  ctx.textBaseline = "middle";
  ctx.font = `600 14px ${MONO}`;
  ctx.fillStyle = "rgba(255,255,255,0.55)";
  drawSpaced(ctx, "LIVE", 74, 28, 4, note);
  // The product name is one word.
  const product = "ZANDREL";
  ctx.fillStyle = "rgba(255,255,255,0.85)";
  drawSpaced(ctx, product, RIGHT - spacedWidth(ctx, product, 4), 28, 4, note);
  ctx.textBaseline = "top";

  ctx.font = `600 14px ${MONO}`;
  ctx.fillStyle = "rgba(255,255,255,0.40)";
  drawSpaced(ctx, "BUILDER", LEFT, 104, 4, note);

  ctx.font = `bold 64px ${SANS}`;
  const name = fitText((t) => ctx.measureText(t).width, f.name, RIGHT - LEFT);
  const nameFill = ctx.createLinearGradient(56, 130, 656, 194);
  nameFill.addColorStop(0, "#ffffff");
  nameFill.addColorStop(0.45, "#d6f7e0");
  nameFill.addColorStop(1, "#4ade80");
  ctx.fillStyle = nameFill;
  drawPlain(ctx, name, LEFT, 130, note);

  ctx.font = `600 14px ${MONO}`;
  ctx.fillStyle = "rgba(255,255,255,0.40)";
  drawSpaced(ctx, "TOTAL WORDS", LEFT, 230, 4, note);

  // The total at 200 px, smaller when it and "SPOKEN" would not fit the width; "SPOKEN" stays on
  // the total's baseline (at 200 px its top is 168 px below the total's top).
  const words = formatNumber(f.totalWords);
  ctx.font = `600 16px ${MONO}`;
  const spokenW = spacedWidth(ctx, "SPOKEN", 3);
  const wordsSize = fittedSize(
    (size) => {
      ctx.font = `bold ${size}px ${SANS}`;
      return ctx.measureText(words).width;
    },
    200,
    RIGHT - LEFT - 18 - spokenW,
  );
  ctx.font = `bold ${wordsSize}px ${SANS}`;
  ctx.fillStyle = "#ffffff";
  const wordsW = drawPlain(ctx, words, LEFT, 252, note);
  ctx.font = `600 16px ${MONO}`;
  ctx.fillStyle = "rgba(255,255,255,0.35)";
  drawSpaced(ctx, "SPOKEN", LEFT + wordsW + 18, 252 + Math.round((168 * wordsSize) / 200), 3, note);

  ctx.font = `600 13px ${MONO}`;
  ctx.fillStyle = "rgba(255,255,255,0.35)";
  drawSpaced(ctx, "SPEAK YOUR INTENT  ·  SHIP THE PRODUCT", LEFT, FOOTER_Y, 3, note);
  const dom = domain.toUpperCase();
  drawSpaced(ctx, dom, RIGHT - spacedWidth(ctx, dom, 3), FOOTER_Y, 3, note);

  ctx.fillStyle = "rgba(255,255,255,0.06)";
  ctx.fillRect(56, 658, 968, 1);

  const cells: [string, string][] = [
    ["WPM", String(f.wpm)],
    ["SESSIONS", formatNumber(f.sessions)],
    ["STREAK", `${f.streak}d`],
    ["SAVED", durationText(f.timeSaved)],
  ];
  cells.forEach(([label, value], i) => {
    const x = 56 + i * 242;
    if (i > 0) {
      ctx.fillStyle = "rgba(255,255,255,0.06)";
      ctx.fillRect(x, 662, 1, 68);
    }
    ctx.font = `600 12px ${MONO}`;
    ctx.fillStyle = "rgba(255,255,255,0.40)";
    drawSpaced(ctx, label, x + CELL_PAD, 672, 3, note);
    const size = fittedSize(
      (s) => {
        ctx.font = `bold ${s}px ${SANS}`;
        return ctx.measureText(value).width;
      },
      36,
      CELL - 2 * CELL_PAD,
    );
    ctx.font = `bold ${size}px ${SANS}`;
    ctx.fillStyle = "#ffffff";
    drawPlain(ctx, value, x + CELL_PAD, 718, note);
  });

  ctx.font = `600 13px ${MONO}`;
  ctx.fillStyle = "rgba(255,255,255,0.40)";
  let x = drawSpaced(ctx, `LV ${String(f.level.number).padStart(2, "0")}`, LEFT, 636, 3, note);
  ctx.fillStyle = "rgba(255,255,255,0.20)";
  ctx.fillText(" / ", x, 636);
  x += ctx.measureText(" / ").width;
  ctx.fillStyle = "rgba(255,255,255,0.85)";
  drawSpaced(ctx, f.level.name.toUpperCase(), x, 636, 3, note);
  if (f.level.max) {
    ctx.fillStyle = "rgba(255,255,255,0.85)";
    drawSpaced(ctx, "MAX", RIGHT - spacedWidth(ctx, "MAX", 4), 636, 4, note);
  } else {
    const toNext = `${formatNumber(f.level.wordsToNext)} TO NEXT`;
    ctx.fillStyle = "rgba(255,255,255,0.40)";
    drawSpaced(ctx, toNext, RIGHT - spacedWidth(ctx, toNext, 3), 636, 3, note);
  }

  ctx.fillStyle = "rgba(255,255,255,0.06)";
  ctx.fillRect(56, 654, 968, 3);
  ctx.save();
  ctx.shadowColor = "rgba(74,222,128,0.6)";
  ctx.shadowBlur = 12;
  ctx.fillStyle = "#4ade80";
  ctx.fillRect(56, 654, Math.max(3, 968 * f.level.progress), 3);
  ctx.restore();

  ctx.fillStyle = "rgba(255,255,255,0.22)";
  const m = 18;
  for (const [cx, cy, dx, dy] of [
    [m, m, 1, 1],
    [W - m, m, -1, 1],
    [m, H - m, 1, -1],
    [W - m, H - m, -1, -1],
  ]) {
    ctx.fillRect(dx > 0 ? cx : cx - 28, dy > 0 ? cy : cy - 2, 28, 2);
    ctx.fillRect(dx > 0 ? cx : cx - 2, dy > 0 ? cy : cy - 28, 2, 28);
  }
}

/** Renders the card as a PNG blob; null when the canvas gives no drawing context. */
export async function renderCardPng(
  f: CardFigures,
  domain: string,
  fonts: Pick<FontFaceSet, "load"> | undefined = document.fonts,
): Promise<Blob | null> {
  // A face that cannot be had leaves that text in the next family of the list.
  if (fonts) await Promise.all(CARD_FACES.map((face) => fonts.load(face).catch(() => undefined)));
  const canvas = document.createElement("canvas");
  canvas.width = CARD_WIDTH;
  canvas.height = CARD_HEIGHT;
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  drawCard(ctx, f, domain);
  return new Promise((resolve) => canvas.toBlob((b) => resolve(b), "image/png", 0.95));
}
