// The link a player notice offers: the key setup, in the desktop program,
// when a track cannot play because the listener has no key.

import { SETUP_LINK_TEXT, SETUP_PATH } from "@/features/keys/setup-offer";
import { TEXT } from "@/features/playback/sources";

export function noticeLink(text: string, native: boolean): { href: string; label: string } | null {
  return native && text === TEXT.noKey ? { href: SETUP_PATH, label: SETUP_LINK_TEXT } : null;
}
