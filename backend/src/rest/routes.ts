// The REST face over tables and functions, /rest/v1/.
import type { Router } from "../http/router.js";
import type { Services } from "../services.js";

export function registerRest(_router: Router, _services: Services): void {}
