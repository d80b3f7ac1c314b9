// Turns any failure (gateway error, native failure text, transport error, structured
// value) into the one sentence shown to the user.

const MESSAGE_MEMBERS = ['message', 'msg', 'error', 'details', 'detail', 'reason'] as const;

const UNKNOWN_FAILURE = '发生未知错误，请稍后重试。';
const LOCAL_SESSION_UNREADABLE = '本地登录信息已过期或格式不兼容，请重新注册或登录账号。';
const CONNECTION_FAILED = '无法连接创作服务，请检查服务地址、网络连接或稍后重试。';

const CODE_TEXTS: Readonly<Record<string, string>> = {
  invalid_token: '登录状态已失效，请重新登录账号。',
  invalid_token_type: '登录状态已失效，请重新登录账号。',
  user_not_found: '当前账号不存在，请重新登录。',
  user_suspended: '当前账号已被冻结，请联系管理员处理。',
  concurrency_limit: '任务提交被服务端拒绝，请检查服务端并发配置后重试。',
  quota_exhausted: '当前积分不足，请先充值后再试。',
  gpu_resources_unavailable: '当前所需 GPU 型号暂时没有空闲资源，请稍后刷新或换个时间再试。',
  save_cancelled: '你已取消保存操作。',
};

/** A value as one line of JSON; undefined for what JSON cannot hold (cycles, BigInt, functions). */
export function compactJson(value: unknown): string | undefined {
  try {
    const text = JSON.stringify(value);
    return typeof text === 'string' ? text : undefined;
  } catch {
    return undefined;
  }
}

// `seen` guards against self-referencing structures and cause chains.
function textOf(value: unknown, seen: Set<object>): string | undefined {
  if (typeof value === 'string') {
    const trimmed = value.trim();
    return trimmed === '' ? undefined : trimmed;
  }
  if (typeof value !== 'object' || value === null) return undefined;
  if (seen.has(value)) return undefined;
  seen.add(value);

  if (value instanceof Error) {
    const message = value.message.trim();
    if (message !== '') return message;
    return 'cause' in value ? textOf(value.cause, seen) : undefined;
  }

  const record = value as Record<string, unknown>;
  for (const member of MESSAGE_MEMBERS) {
    const text = textOf(record[member], seen);
    if (text !== undefined) return text;
  }
  const json = compactJson(value);
  return json === undefined || json === '{}' ? undefined : json;
}

/** The message text carried by a failure value, trimmed; undefined when it carries none. */
export function failureText(value: unknown): string | undefined {
  return textOf(value, new Set());
}

/** The Chinese text shown for a failure; never empty. */
export function userFacingMessage(value: unknown): string {
  const text = failureText(value);
  if (text === undefined) return UNKNOWN_FAILURE;
  if (text.includes('missing field') || text.includes('at line') || text.includes('column')) {
    return LOCAL_SESSION_UNREADABLE;
  }
  if (text === 'Failed to fetch' || text.includes('NetworkError')) return CONNECTION_FAILED;
  return Object.hasOwn(CODE_TEXTS, text) ? CODE_TEXTS[text] : text;
}
