// Connects the layers that must not import each other: the service client reads the session
// of the sign-in store through the port it declares.
import { connectApiSession } from "@/api/ApiClient";
import { authStore } from "@/auth/authStore";

export function connectServices(): void {
  connectApiSession(() => authStore.getState());
}
