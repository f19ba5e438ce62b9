import { describe, expect, it } from "vitest";
import { cn } from "./utils";

describe("cn", () => {
  it("keeps a text colour beside a size of the type scale", () => {
    expect(cn("text-body text-primary-foreground", "text-caption")).toBe("text-primary-foreground text-caption");
    expect(cn("text-muted-foreground", "text-destructive")).toBe("text-destructive");
  });
});
