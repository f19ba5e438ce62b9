// What the dashboard window shows around its pages: the sign-in screens until the user is
// signed in, the first-model setup, and the session and update overlays.
import { Suspense, type ReactNode } from "react";
import type { useAuth } from "@/auth/authStore";
import {
  SignInLoadingScreen,
  SignInPendingScreen,
  SignInScreen,
  WelcomeBackScreen,
} from "@/auth/SignInScreens";
import { SessionExpiredOverlay, UpdateRequiredOverlay } from "@/auth/Overlays";
import { WindowTitleBar } from "@/components/WindowTitleBar";
import { lazyWithRetry } from "./lazyWithRetry";
import { markStart } from "@/lib/startMarks";

markStart("gate-module");

const ModelSetupScreen = lazyWithRetry(() => import("@/dashboard/ModelSetupScreen"));

export default function DashboardGate({
  auth,
  hadSession,
  welcomeDue,
  onWelcomeDone,
  checking,
  modelPresent,
  onModelReady,
  children,
}: {
  auth: ReturnType<typeof useAuth>;
  hadSession: boolean;
  welcomeDue: boolean;
  onWelcomeDone(): void;
  checking: boolean;
  modelPresent: boolean;
  onModelReady(): void;
  children: ReactNode;
}) {
  const setup = (
    <Suspense fallback={<SignInLoadingScreen />}>
      <div className="flex h-full w-full flex-col">
        <WindowTitleBar />
        <div className="min-h-0 flex-1">
          <ModelSetupScreen onComplete={() => onModelReady()} />
        </div>
      </div>
    </Suspense>
  );

  let body: ReactNode;
  if (!auth.initialized) body = <SignInLoadingScreen />;
  else if (auth.status === "loading" && !auth.isAuthenticated && !hadSession) body = <SignInPendingScreen />;
  else if (welcomeDue && auth.isAuthenticated) body = <WelcomeBackScreen user={auth.user} onFinish={onWelcomeDone} />;
  else if (auth.isAuthenticated && checking) body = <SignInLoadingScreen />;
  else if (auth.isAuthenticated && modelPresent) body = children;
  else if (auth.isAuthenticated) body = setup;
  else if (hadSession && checking) body = <SignInLoadingScreen />;
  else if (hadSession && modelPresent)
    body = (
      <div className="relative h-full w-full">
        {children}
        <SessionExpiredOverlay
          message={auth.status === "session_expired" || auth.status === "error" ? auth.error : null}
          pending={auth.status === "loading"}
          onSignIn={auth.startLogin}
        />
      </div>
    );
  else if (hadSession) body = setup;
  else body = <SignInScreen />;

  return (
    <>
      {body}
      <UpdateRequiredOverlay />
    </>
  );
}
