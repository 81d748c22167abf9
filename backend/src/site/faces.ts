// A profile as another person sees it, wherever the site answers one
// (collaborators, people lists, invitations, notifications, shares): a
// private profile shows only what its public page shows, its username;
// its display name and photo stay its owner's.
import type { Tx } from "../db/database.js";

export interface Face {
  username: string | null;
  display_name: string | null;
  avatar_path: string | null;
}

// The columns username, display_name and avatar_path of the profiles row
// `alias`, as others see them; `viewer` (a SQL expression) sees its own.
export function faceColumns(alias: string, viewer?: string): string {
  const shown = viewer ? `(${alias}.is_public or ${alias}.id = ${viewer})` : `${alias}.is_public`;
  return `${alias}.username, case when ${shown} then ${alias}.display_name end as display_name,
          case when ${shown} then ${alias}.avatar_path end as avatar_path`;
}

export async function faceOf(tx: Tx, userId: string): Promise<Face | undefined> {
  return (await tx.query<Face>(`select ${faceColumns("p")} from public.profiles p where p.id = $1`, [userId])).rows[0];
}

// The name a notification or a link page gives the person.
export const nameOf = (f: Face | undefined): string => f?.display_name || (f?.username ? `@${f.username}` : "Someone");
