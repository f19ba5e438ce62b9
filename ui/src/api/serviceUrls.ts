// Origins of the maker's service, fixed at build time and checked when the script loads.
export interface ServiceUrls {
  baseUrl: string;
  webUrl: string;
  appUrl: string;
}

type Role = keyof ServiceUrls;

const VARIABLES: Record<Role, string> = { baseUrl: "VITE_API_URL", webUrl: "VITE_WEB_URL", appUrl: "VITE_APP_URL" };

/** Production origins, one per role; each is also the whole allow-list of its role. */
export const PRODUCTION_ORIGINS: Record<Role, string> = {
  baseUrl: "https://api.zandrel.app",
  webUrl: "https://zandrel.app",
  appUrl: "https://app.zandrel.app",
};

const DEVELOPMENT_ORIGINS: Record<Role, string> = {
  baseUrl: "http://localhost:8080",
  webUrl: "http://localhost:3000",
  appUrl: "http://localhost:3001",
};

/** The maker's main web site, home of the product page. */
export const PRODUCT_SITE_ORIGIN = "https://orvakin.com";
export const PRODUCT_PAGE_URL = `${PRODUCT_SITE_ORIGIN}/products/zandrel`;

function stripTrailingSlashes(value: string): string {
  return value.replace(/\/+$/, "");
}

export function resolveServiceUrls(env: Record<string, string | undefined>, production: boolean): ServiceUrls {
  const out = {} as ServiceUrls;
  for (const role of Object.keys(VARIABLES) as Role[]) {
    const variable = VARIABLES[role];
    const given = env[variable];
    if (!production) {
      out[role] = stripTrailingSlashes(given && given.trim() !== "" ? given : DEVELOPMENT_ORIGINS[role]);
      continue;
    }
    const value = stripTrailingSlashes(given && given.trim() !== "" ? given : PRODUCTION_ORIGINS[role]);
    let ok = false;
    try {
      const url = new URL(value);
      ok = url.protocol === "https:" && url.origin === PRODUCTION_ORIGINS[role];
    } catch {
      ok = false;
    }
    if (!ok) throw new Error(`${variable} is not an allowed production origin`);
    out[role] = value;
  }
  return out;
}

export function resolveAuthProtocol(value: string | undefined): string {
  const protocol = value && value !== "" ? value : "zandrel";
  if (!/^[a-z0-9-]+$/.test(protocol)) throw new Error("VITE_AUTH_PROTOCOL contains invalid characters");
  return protocol;
}

const env = import.meta.env as Record<string, string | undefined>;

export const serviceUrls: ServiceUrls = resolveServiceUrls(env, import.meta.env.PROD);
export const AUTH_PROTOCOL = resolveAuthProtocol(env.VITE_AUTH_PROTOCOL);
export const AUTH_CALLBACK_URL = `${AUTH_PROTOCOL}://auth/callback`;
