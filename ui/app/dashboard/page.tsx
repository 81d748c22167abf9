"use client";
import { useEffect } from "react";
import { useAppRouter } from "@/lib/router";

// Where the sign-in flows land: the session guard's checks run here, then
// the user goes on to the home page.
export default function DashboardPage() {
  const router = useAppRouter();
  useEffect(() => router.replace("/home"), [router]);
  return null;
}
