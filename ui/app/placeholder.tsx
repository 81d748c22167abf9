// Stands in for a page that is not built yet.
export function Placeholder({ title }: { title: string }) {
  return (
    <main className="flex min-h-screen items-center justify-center">
      <h1 className="text-lg text-neutral-400">{title}</h1>
    </main>
  );
}
