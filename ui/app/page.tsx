// "/" has nothing of its own: the session guard moves the user on.
export default function RootPage() {
  return null;
}
