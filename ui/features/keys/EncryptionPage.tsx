"use client";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { getBackendClient } from "@/lib/backend/client";
import { useAppRouter, useSearchParams } from "@/lib/router";
import { startUserBackgroundWork } from "@/features/session/background";
import { signOutOnThisDevice } from "@/features/session/sign-out";
import { DeviceLinkCard } from "./DeviceLinkCard";
import { checkPositions, checkWordsMatch, commitSetup, pageUser, prepareSetup, restoreFromPhrase, STORE_NAME, WORDS_DONT_MATCH, type PageUser } from "./setup";

const ONE_TIME = "This is a one-time step — you won't be asked again on this computer.";

// /encryption: set up the account key on this computer, or unlock it here
// (from the phone, or from the recovery phrase).
export function EncryptionPage() {
  const router = useAppRouter();
  const params = useSearchParams();
  const [user, setUser] = useState<PageUser | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [view, setView] = useState<"setup" | "resetSetup" | "unlock">(() =>
    params?.get("mode") === "restore" ? "unlock" : "setup",
  );

  useEffect(() => {
    let live = true;
    void getBackendClient()
      .auth.getUser()
      .then((answer) => {
        if (live) setUser(pageUser(answer));
      });
    return () => {
      live = false;
    };
  }, [attempt]);

  // On this device only, whatever the server says.
  const signOut = () => void signOutOnThisDevice().then(() => router.replace("/sign-in"));

  if (user === "failed") {
    return (
      <main className="mx-auto flex min-h-[80vh] max-w-xl flex-col items-center justify-center gap-2 px-6 py-10 text-center">
        <p className="text-base text-white">Couldn&apos;t load your account.</p>
        <p className="text-sm text-neutral-400">Check your connection and try again.</p>
        <button
          type="button"
          className="mt-3 rounded-full bg-white/10 px-4 py-1.5 text-sm text-white hover:bg-white/15"
          onClick={() => {
            setUser(null);
            setAttempt((n) => n + 1);
          }}
        >
          Try again
        </button>
        <button type="button" className={secondary} onClick={signOut}>
          Sign out
        </button>
      </main>
    );
  }
  if (user === null || user === "none") return null;
  const userId = user.id;
  const complete = () => {
    startUserBackgroundWork(userId);
    router.replace("/home");
  };
  return (
    <main className="mx-auto flex min-h-[80vh] max-w-xl flex-col justify-center px-6 py-10">
      {view === "unlock" ? (
        <UnlockView userId={userId} onDone={complete} onSignOut={signOut} onReset={() => setView("resetSetup")} />
      ) : (
        <SetupView
          key={view}
          userId={userId}
          reset={view === "resetSetup"}
          onDone={complete}
          onLater={complete}
          onSignOut={signOut}
          onCancel={() => setView("unlock")}
        />
      )}
    </main>
  );
}

function Title({ children, sub }: { children: ReactNode; sub?: ReactNode }) {
  return (
    <div className="mb-6">
      <h1 className="text-2xl font-semibold text-white">{children}</h1>
      {sub && <p className="mt-2 text-sm text-neutral-400">{sub}</p>}
    </div>
  );
}

const primary = "rounded-full bg-white px-5 py-2.5 text-sm font-medium text-black disabled:opacity-50";
const secondary = "rounded-full px-5 py-2.5 text-sm text-neutral-300 hover:bg-white/10 disabled:opacity-50";
const back = "mb-4 text-sm text-neutral-400 hover:text-white";

function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <p role="alert" className="mt-3 text-sm text-red-400">
      {text}
    </p>
  ) : null;
}

type SetupProps = { userId: string; reset: boolean; onDone: () => void; onLater: () => void; onSignOut: () => void; onCancel: () => void };

function SetupView({ userId, reset, onDone, onLater, onSignOut, onCancel }: SetupProps) {
  const [step, setStep] = useState<"intro" | "phrase" | "confirm" | "done">(reset ? "phrase" : "intro");
  const [words, setWords] = useState<string[] | null>(null);
  const [positions, setPositions] = useState<number[]>([]);
  const [typed, setTyped] = useState<string[]>(["", "", ""]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const fetching = useRef(false);

  useEffect(() => {
    if ((step !== "phrase" && step !== "confirm") || words || fetching.current) return;
    fetching.current = true;
    prepareSetup(userId, reset)
      .then((p) => {
        if (p.fresh) {
          setPositions([]);
          setTyped(["", "", ""]);
        }
        setWords(p.words);
      })
      .catch((e: Error) => setError(e.message))
      .finally(() => {
        fetching.current = false;
      });
  }, [step, words, userId, reset]);

  if (step === "intro") {
    return (
      <div>
        <Title>Protect your music</Title>
        <ul className="space-y-3 text-sm text-neutral-300">
          <li>Tracks you upload from this app are encrypted on this computer before they leave it. Not even Sonvex can listen to them.</li>
          <li>Your key is saved in {STORE_NAME}. This is a one-time setup — you won&apos;t be asked again on this computer.</li>
          <li>You&apos;ll get a 24-word recovery phrase. It&apos;s the only way back in if you lose all your devices — we can&apos;t reset it for you.</li>
        </ul>
        <div className="mt-8 flex gap-3">
          <button type="button" className={primary} onClick={() => setStep("phrase")}>
            Create my recovery phrase
          </button>
          {/* Without a key the program still works, storing uploads plain;
              the pages that meet the missing key lead back here. */}
          <button type="button" className={secondary} onClick={onLater}>
            Not now
          </button>
          <button type="button" className={secondary} onClick={onSignOut}>
            Sign out
          </button>
        </div>
      </div>
    );
  }

  if (step === "phrase") {
    const writtenDown = () => {
      if (positions.length !== 3) {
        setPositions(checkPositions());
        setTyped(["", "", ""]);
      }
      setError(null);
      setStep("confirm");
    };
    return (
      <div>
        <Title
          sub={
            reset
              ? "This creates a new encryption key. Tracks encrypted with your old key can't be played unless you find your old phrase."
              : "Write these 24 words down, in order, and keep them somewhere safe. This is the only time they'll be shown."
          }
        >
          Your recovery phrase
        </Title>
        <ol className="grid select-text grid-cols-3 gap-2" aria-label="Recovery phrase">
          {(words ?? []).map((w, i) => (
            <li key={i} className="rounded-lg bg-white/5 px-3 py-2 font-mono text-sm text-white">
              <span className="mr-2 text-neutral-500">{i + 1}</span>
              <span data-word>{w}</span>
            </li>
          ))}
        </ol>
        <p className="mt-4 text-xs text-neutral-400">Paste it only into a password manager. Don&apos;t keep it in Notes or email.</p>
        <ErrorLine text={error} />
        <div className="mt-6 flex gap-3">
          <button type="button" className={primary} disabled={!words} onClick={writtenDown}>
            I&apos;ve written it down
          </button>
          {reset && (
            <button type="button" className={secondary} onClick={onCancel}>
              Cancel
            </button>
          )}
        </div>
      </div>
    );
  }

  if (step === "confirm") {
    const confirm = async (e: React.FormEvent) => {
      e.preventDefault();
      if (!words || saving || typed.some((t) => t.trim() === "")) return;
      if (!checkWordsMatch(words, positions, typed)) {
        setError(WORDS_DONT_MATCH);
        return;
      }
      setError(null);
      setSaving(true);
      try {
        await commitSetup(userId);
      } catch (err) {
        setSaving(false);
        setError(`Couldn't save your key: ${(err as Error).message}`);
        return;
      }
      setSaving(false);
      setWords(null);
      setStep("done");
    };
    return (
      <div>
        <button
          type="button"
          className={back}
          onClick={() => {
            setError(null);
            setStep("phrase");
          }}
        >
          ‹ Show phrase again
        </button>
        <Title sub="Enter these words from your phrase to make sure you've saved it.">Confirm your phrase</Title>
        <form onSubmit={confirm} className="space-y-4">
          {positions.map((pos, i) => (
            <label key={pos} className="block text-sm text-neutral-300">
              Word #{pos + 1}
              <input
                autoFocus={i === 0}
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="none"
                spellCheck={false}
                value={typed[i]}
                onChange={(e) => setTyped((t) => t.map((v, j) => (j === i ? e.target.value : v)))}
                className="mt-1 block w-full rounded-lg bg-white/10 px-3 py-2 text-white outline-none"
              />
            </label>
          ))}
          <ErrorLine text={error} />
          <button type="submit" className={primary} disabled={saving || typed.some((t) => t.trim() === "")}>
            {saving ? "Saving…" : "Confirm"}
          </button>
        </form>
      </div>
    );
  }

  return (
    <div>
      <Title sub={`Your key is saved in ${STORE_NAME}, so you won't need to do this again on this computer. Keep your recovery phrase safe.`}>
        Encryption is set up
      </Title>
      <button type="button" className={primary} onClick={onDone}>
        Continue
      </button>
    </div>
  );
}

type UnlockProps = { userId: string; onDone: () => void; onSignOut: () => void; onReset: () => void };

function UnlockView({ userId, onDone, onSignOut, onReset }: UnlockProps) {
  const [state, setState] = useState<"code" | "phrase" | "unlocked">("code");
  const [phrase, setPhrase] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [startOver, setStartOver] = useState(false);

  if (state === "code") {
    return (
      <div>
        <Title sub={`Scan this code with your iPhone to send your encryption key here. It's saved in ${STORE_NAME}. ${ONE_TIME}`}>
          Unlock your music
        </Title>
        <DeviceLinkCard purpose="unlock" onLinked={() => setState("unlocked")} />
        <div className="mt-6 flex gap-3">
          <button type="button" className={secondary} onClick={() => setState("phrase")}>
            Use recovery phrase instead
          </button>
          <button type="button" className={secondary} onClick={onSignOut}>
            Sign out
          </button>
        </div>
      </div>
    );
  }

  if (state === "phrase") {
    const restore = async (e: React.FormEvent) => {
      e.preventDefault();
      if (busy || phrase.trim() === "") return;
      setBusy(true);
      setError(null);
      try {
        await restoreFromPhrase(userId, phrase);
      } catch (err) {
        setBusy(false);
        setError((err as Error).message);
        return;
      }
      setBusy(false);
      setPhrase("");
      setState("unlocked");
    };
    return (
      <div>
        <button
          type="button"
          className={back}
          onClick={() => {
            setError(null);
            setState("code");
          }}
        >
          ‹ Scan with iPhone instead
        </button>
        <Title sub={`Enter your 24-word recovery phrase once and it's saved in ${STORE_NAME}. ${ONE_TIME}`}>Unlock your music</Title>
        <form onSubmit={restore}>
          <textarea
            aria-label="Recovery phrase"
            autoFocus
            autoComplete="off"
            spellCheck={false}
            placeholder="word1 word2 word3 …"
            rows={4}
            value={phrase}
            onChange={(e) => setPhrase(e.target.value)}
            className="block w-full rounded-lg bg-white/10 px-3 py-2 font-mono text-sm text-white outline-none"
          />
          <ErrorLine text={error} />
          <div className="mt-4 flex gap-3">
            <button type="submit" className={primary} disabled={busy || phrase.trim() === ""}>
              {busy ? "Restoring…" : "Restore"}
            </button>
          </div>
        </form>
        <button type="button" className="mt-6 text-sm text-neutral-400 underline" onClick={() => setStartOver(true)}>
          Lost your recovery phrase?
        </button>
        {startOver && (
          <div role="dialog" aria-label="Start over with a new key?" className="mt-4 rounded-xl bg-white/5 p-4">
            <p className="font-medium text-white">Start over with a new key?</p>
            <p className="mt-2 text-sm text-neutral-400">
              Without your recovery phrase or another device with your key, your encrypted tracks can&apos;t be recovered — by you or by
              Sonvex. A new key only protects tracks you upload from now on.
            </p>
            <div className="mt-4 flex gap-3">
              <button type="button" className={secondary} onClick={() => setStartOver(false)}>
                Cancel
              </button>
              <button type="button" className={primary} onClick={onReset}>
                Create new key
              </button>
            </div>
          </div>
        )}
        <div className="mt-6">
          <button type="button" className={secondary} onClick={onSignOut}>
            Sign out
          </button>
        </div>
      </div>
    );
  }

  return (
    <div>
      <Title sub={`Your key is saved in ${STORE_NAME}. You won't be asked for your recovery phrase again on this computer.`}>
        Your music is unlocked
      </Title>
      <button type="button" className={primary} onClick={onDone}>
        Continue
      </button>
    </div>
  );
}
