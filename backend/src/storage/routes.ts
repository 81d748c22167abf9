// The storage face, /storage/v1/.
import type { Router } from "../http/router.js";
import type { Services } from "../services.js";

export function registerStorage(_router: Router, _services: Services): void {}
