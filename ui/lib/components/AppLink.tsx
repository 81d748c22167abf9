"use client";
import Link from "next/link";
import type { ComponentProps, MouseEvent } from "react";
import { resolveAppLink } from "@/lib/links";
import { openExternalUrl } from "@/lib/native";

type LinkProps = ComponentProps<typeof Link>;

// A link to a page of the app or to the product web site: web-site paths of
// the app's own pages open here, everything else in the system's browser.
export function AppLink(props: LinkProps) {
  const { href } = props;
  if (typeof href !== "string") return <Link {...props} />;
  const link = resolveAppLink(href);
  if (!link.external) return <Link {...props} href={link.url} />;
  // eslint-disable-next-line @typescript-eslint/no-unused-vars
  const { prefetch, replace, scroll, shallow, passHref, legacyBehavior, locale, href: _href, onClick, ...anchor } = props;
  const onExternalClick = (e: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(e);
    if (e.defaultPrevented) return;
    e.preventDefault();
    void openExternalUrl(link.url);
  };
  return <a {...anchor} href={link.url} onClick={onExternalClick} />;
}
