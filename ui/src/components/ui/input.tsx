import { forwardRef, type InputHTMLAttributes, type TextareaHTMLAttributes } from "react";
import { cn } from "@/lib/utils";

// Text fields sit in a box of fixed height that contains its own layout. Painted without the compositor,
// a layout anywhere in a page repaints the whole page, and a field lays out when its placeholder hides
// at the first key and shows again when it is emptied: on a busy machine that one repaint held the keys
// typed meanwhile for seconds, and a Save pressed after the last key stored the text of before.
// `containerClassName` sizes the box (width, flex); `className` styles the field itself.
const CONTAINED = "min-w-0 [contain:size_layout]";

const FIELD =
  "w-full min-w-0 rounded-[var(--radius)] border border-input bg-background/60 text-body shadow-sm " +
  "placeholder:text-muted-foreground/70 " +
  "disabled:cursor-not-allowed disabled:opacity-50";

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  containerClassName?: string;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { className, containerClassName, type = "text", ...props },
  ref,
) {
  return (
    <div className={cn("h-8 w-full", CONTAINED, containerClassName)}>
      <input ref={ref} type={type} className={cn(FIELD, "h-full px-2.5", className)} {...props} />
    </div>
  );
});

export interface TextareaProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  /** The box's height class (the field fills it). */
  containerClassName?: string;
}

export const Textarea = forwardRef<HTMLTextAreaElement, TextareaProps>(function Textarea(
  { className, containerClassName, ...props },
  ref,
) {
  return (
    <div className={cn("h-24 w-full", CONTAINED, containerClassName)}>
      <textarea ref={ref} className={cn(FIELD, "block h-full resize-none p-2.5", className)} {...props} />
    </div>
  );
});
