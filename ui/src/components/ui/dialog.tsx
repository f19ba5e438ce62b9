// The dialog kit: a modal root, a dimming overlay and a centred panel.
import { forwardRef, type ComponentPropsWithoutRef, type CSSProperties, type HTMLAttributes } from "react";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { cn } from "@/lib/utils";
import { useNotifications } from "@/stores/notificationStore";
import { layerHost } from "./layers";

// Centred in the window, and moved up out of the toasts' band when it would reach into it (by as much
// as it would, and no further than 8 px under the 32 px title bar), so no toast lies over its buttons.
// In the vertical translate, a percentage is of the panel's own height.
const PLACE =
  "fixed left-1/2 top-1/2 -translate-x-1/2 " +
  "translate-y-[calc(-50%_-_max(0px,_min(var(--toast-inset)_+_50%_-_50vh,_50vh_-_50%_-_40px)))]";

export const Dialog = DialogPrimitive.Root;
export const DialogTrigger = DialogPrimitive.Trigger;
export const DialogClose = DialogPrimitive.Close;

export const DialogOverlay = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof DialogPrimitive.Overlay>>(
  function DialogOverlay({ className, ...props }, ref) {
    return (
      <DialogPrimitive.Overlay
        ref={ref}
        className={cn("dialog-overlay fixed inset-0 z-50 bg-black/50", className)}
        {...props}
      />
    );
  },
);

export interface DialogContentProps extends ComponentPropsWithoutRef<typeof DialogPrimitive.Content> {
  showCloseButton?: boolean;
}

export const DialogContent = forwardRef<HTMLDivElement, DialogContentProps>(function DialogContent(
  { className, children, showCloseButton = true, style, ...props },
  ref,
) {
  const toastInset = useNotifications((s) => s.toastInset);
  return (
    <DialogPrimitive.Portal container={layerHost()}>
      <DialogOverlay />
      <DialogPrimitive.Content
        ref={ref}
        className={cn(
          "dialog-content z-50 grid w-[calc(100%-32px)] max-w-[448px]",
          PLACE,
          "gap-2.5 rounded-xl border bg-card p-4 text-card-foreground shadow-2xl focus:outline-none",
          className,
        )}
        style={{ "--toast-inset": `${toastInset}px`, ...style } as CSSProperties}
        {...props}
      >
        {children}
        {showCloseButton && (
          <DialogPrimitive.Close
            aria-label="Close"
            className="absolute right-4 top-4 cursor-pointer rounded-sm opacity-70 transition-opacity hover:opacity-100 focus-visible:opacity-100"
          >
            <X className="size-4" />
          </DialogPrimitive.Close>
        )}
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
});

export function DialogHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("flex flex-col gap-1", className)} {...props} />;
}

export function DialogFooter({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return <div className={cn("mt-4 flex justify-end gap-2", className)} {...props} />;
}

export const DialogTitle = forwardRef<HTMLHeadingElement, ComponentPropsWithoutRef<typeof DialogPrimitive.Title>>(
  function DialogTitle({ className, ...props }, ref) {
    return <DialogPrimitive.Title ref={ref} className={cn("text-heading font-semibold", className)} {...props} />;
  },
);

export const DialogDescription = forwardRef<HTMLParagraphElement, ComponentPropsWithoutRef<typeof DialogPrimitive.Description>>(
  function DialogDescription({ className, ...props }, ref) {
    return <DialogPrimitive.Description ref={ref} className={cn("text-body text-muted-foreground", className)} {...props} />;
  },
);
