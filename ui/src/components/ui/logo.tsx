import { useEffect, useRef, useState } from "react";
import { joinClasses } from "@/lib/joinClasses";
import { LOGO_DATA_URL } from "./logo-data";

// Preload once when the script loads, so the first paint of the pill has it decoded.
if (typeof Image !== "undefined") {
  const preload = new Image();
  preload.src = LOGO_DATA_URL;
}

const RETRY_MS = 500;
const MAX_RETRIES = 3;

export function Logo({ size = 64, className, src = LOGO_DATA_URL }: { size?: number; className?: string; src?: string }) {
  const [attempt, setAttempt] = useState(0);
  const [failed, setFailed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const onError = () => {
    // After a failed load, try again 500 ms later, three times at most, then show the tile.
    if (attempt >= MAX_RETRIES) {
      setFailed(true);
      return;
    }
    timer.current = setTimeout(() => setAttempt(attempt + 1), RETRY_MS);
  };

  if (failed) {
    return (
      <div
        aria-label="Zandrel"
        role="img"
        data-testid="logo-fallback"
        className={joinClasses("flex shrink-0 items-center justify-center font-bold text-white", className)}
        style={{
          width: size,
          height: size,
          borderRadius: size >= 48 ? "1rem" : "var(--radius, 0.5rem)",
          background: "linear-gradient(to bottom right, rgb(37, 99, 235), rgb(79, 70, 229))",
          boxShadow: "0 0 32px -4px rgba(59, 130, 246, 0.5)",
          fontSize: size * 0.4,
        }}
      >
        Z
      </div>
    );
  }
  return (
    <img
      key={attempt}
      src={src}
      alt="Zandrel"
      width={size}
      height={size}
      draggable={false}
      onError={onError}
      className={joinClasses("shrink-0 select-none", className)}
      style={{ width: size, height: size }}
    />
  );
}
