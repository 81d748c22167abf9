// "1 track", "2 tracks": a count with its noun, singular only for one.
export const countText = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
