export { Alert, type AlertProps } from "./alert";
export { Badge, type BadgeProps } from "./badge";
export { Button, buttonVariants, type ButtonProps, type ButtonSize, type ButtonVariant } from "./button";
export { Logo } from "./logo";
export { OptionCard, type OptionCardProps } from "./option-card";
export { toneClasses, toneIconClasses, type Tone } from "./tones";
