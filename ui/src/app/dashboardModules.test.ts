import { expect, it, vi } from "vitest";
import { askedOnce } from "./dashboardModules";

it("shares one request, and asks again after a failed one so a view's retry can load", async () => {
  const load = vi.fn<() => Promise<string>>().mockRejectedValueOnce(new Error("offline")).mockResolvedValue("module");
  const ask = askedOnce(load);
  await expect(ask()).rejects.toThrow("offline");
  const [first, second] = [ask(), ask()];
  expect(first).toBe(second);
  await expect(first).resolves.toBe("module");
  await expect(ask()).resolves.toBe("module");
  expect(load).toHaveBeenCalledTimes(2);
});
