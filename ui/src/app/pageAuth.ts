// The page's one sign-in store. Built as the page's entry starts, so that the pill's first frame can
// wait for its session check before the views' modules are in; main.tsx wires it to the layers and
// hands it to the views.
import { AuthStore } from "@/auth/authStoreCore";

export const pageAuth = new AuthStore();
