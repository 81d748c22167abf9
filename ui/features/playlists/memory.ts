// What the playlists page changed during this run of the application
// (created, removed, edited), laid over every loaded answer.
import { newMemory } from "./logic";

export const playlistsMemory = newMemory();
