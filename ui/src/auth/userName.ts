// The one name the interface calls the user by (welcome screen, share card).

/** The part of the e-mail address before the at sign with its first letter upper-cased; "Builder" without one. */
export function displayName(email: string | null | undefined): string {
  if (!email) return "Builder";
  const local = email.split("@")[0];
  if (!local) return "Builder";
  return local.charAt(0).toUpperCase() + local.slice(1);
}
