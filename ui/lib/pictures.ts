// The pictures the backend's bucket "covers" takes (its allowed types): what
// the cover pickers offer, and what they refuse when another picture is
// chosen anyway (the system's picker lets the user show all files).

export const COVER_TYPES = ["image/jpeg", "image/png", "image/webp", "image/gif"] as const;
export const COVER_ACCEPT = COVER_TYPES.join(",");
export const COVER_TYPE_REFUSED = "Covers can be JPEG, PNG, WebP or GIF pictures.";

export const coverTypeTaken = (type: string) => (COVER_TYPES as readonly string[]).includes(type.split(";")[0].trim().toLowerCase());

// Said in the crop dialog when the browser cannot draw the chosen file.
export const PHOTO_UNREADABLE = "Couldn't read this picture. Choose a JPEG, PNG or WebP picture.";
