// The dropdown menu kit (used by the dashboard's account menu).
import { forwardRef, type ComponentPropsWithoutRef } from "react";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Check, Circle } from "lucide-react";
import { cn } from "@/lib/utils";
import { layerHost } from "./layers";

export const DropdownMenu = Menu.Root;
export const DropdownMenuTrigger = Menu.Trigger;
export const DropdownMenuGroup = Menu.Group;
export const DropdownMenuRadioGroup = Menu.RadioGroup;

// The press on the shield closes the menu, and the shield goes with it before the button is released:
// the click that follows must not land on what was under the shield.
function swallowNextClick() {
  const swallow = (event: Event) => {
    event.preventDefault();
    event.stopPropagation();
    done();
  };
  const done = () => {
    window.removeEventListener("click", swallow, true);
    window.removeEventListener("pointerdown", done, true);
  };
  window.addEventListener("click", swallow, true);
  window.addEventListener("pointerdown", done, true);
}

export const DropdownMenuContent = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof Menu.Content>>(
  function DropdownMenuContent({ className, sideOffset = 4, ...props }, ref) {
    return (
      <Menu.Portal container={layerHost()}>
        {/* The page under an open menu takes no pointer events from the body (see #root in index.css):
            a clear layer over the window catches the press that closes the menu, as the body did. */}
        <div className="contents">
          <div aria-hidden="true" data-menu-shield="" className="pointer-events-auto fixed inset-0 z-50" onPointerDown={swallowNextClick} />
          <Menu.Content
            ref={ref}
            sideOffset={sideOffset}
            className={cn(
              "menu-content z-50 min-w-[128px] overflow-hidden rounded-[var(--radius)] border bg-popover p-1 text-popover-foreground shadow-md",
              className,
            )}
            {...props}
          />
        </div>
      </Menu.Portal>
    );
  },
);

const itemClasses =
  "relative flex cursor-pointer select-none items-center gap-2 rounded-sm px-2 py-1.5 text-body outline-none transition-colors " +
  "focus:bg-accent focus:text-accent-foreground data-[disabled]:pointer-events-none data-[disabled]:opacity-50 [&_svg]:size-4 [&_svg]:shrink-0";

export const DropdownMenuItem = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof Menu.Item>>(
  function DropdownMenuItem({ className, ...props }, ref) {
    return <Menu.Item ref={ref} className={cn(itemClasses, className)} {...props} />;
  },
);

export const DropdownMenuCheckboxItem = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof Menu.CheckboxItem>>(
  function DropdownMenuCheckboxItem({ className, children, ...props }, ref) {
    return (
      <Menu.CheckboxItem ref={ref} className={cn(itemClasses, "pl-8", className)} {...props}>
        <span className="absolute left-2 flex size-3.5 items-center justify-center">
          <Menu.ItemIndicator>
            <Check className="size-4" />
          </Menu.ItemIndicator>
        </span>
        {children}
      </Menu.CheckboxItem>
    );
  },
);

export const DropdownMenuRadioItem = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof Menu.RadioItem>>(
  function DropdownMenuRadioItem({ className, children, ...props }, ref) {
    return (
      <Menu.RadioItem ref={ref} className={cn(itemClasses, "pl-8", className)} {...props}>
        <span className="absolute left-2 flex size-3.5 items-center justify-center">
          <Menu.ItemIndicator>
            <Circle className="size-2 fill-current" />
          </Menu.ItemIndicator>
        </span>
        {children}
      </Menu.RadioItem>
    );
  },
);

export const DropdownMenuLabel = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof Menu.Label>>(
  function DropdownMenuLabel({ className, ...props }, ref) {
    return <Menu.Label ref={ref} className={cn("px-2 py-1.5 text-body font-semibold", className)} {...props} />;
  },
);

export const DropdownMenuSeparator = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof Menu.Separator>>(
  function DropdownMenuSeparator({ className, ...props }, ref) {
    return <Menu.Separator ref={ref} className={cn("-mx-1 my-1 h-px bg-border", className)} {...props} />;
  },
);
