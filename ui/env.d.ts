declare const __BRUSHWELL_GATEWAY_URL__: string;
