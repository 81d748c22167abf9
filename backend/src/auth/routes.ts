// The authentication face, /auth/v1/.
import type { Router } from "../http/router.js";
import type { Services } from "../services.js";

export function registerAuth(_router: Router, _services: Services): void {}
