// Tone classes shared by Badge, Alert and the toasts.
export type Tone = "neutral" | "primary" | "info" | "success" | "warning" | "danger";

export const toneClasses: Record<Tone, string> = {
  neutral: "border-border/70 bg-muted/40 text-muted-foreground",
  primary: "border-primary/25 bg-primary/10 text-primary",
  info: "border-[rgb(14_165_233/0.3)] bg-[rgb(14_165_233/0.1)] text-[rgb(3_105_161)] dark:text-[rgb(56_189_248)]",
  success: "border-[rgb(16_185_129/0.3)] bg-[rgb(16_185_129/0.1)] text-[rgb(4_120_87)] dark:text-[rgb(52_211_153)]",
  warning: "border-[rgb(245_158_11/0.3)] bg-[rgb(245_158_11/0.1)] text-[rgb(146_64_14)] dark:text-[rgb(251_191_36)]",
  danger: "border-destructive/35 bg-destructive/10 text-destructive",
};

export const toneIconClasses: Record<Tone, string> = {
  neutral: "text-muted-foreground",
  primary: "text-primary",
  info: "text-[rgb(3_105_161)] dark:text-[rgb(56_189_248)]",
  success: "text-[rgb(4_120_87)] dark:text-[rgb(52_211_153)]",
  warning: "text-[rgb(146_64_14)] dark:text-[rgb(251_191_36)]",
  danger: "text-destructive",
};
