import { describe, expect, it } from 'vitest';
import { GatewayError } from './core';
import { failureText, userFacingMessage } from './errors';

const UNKNOWN = '发生未知错误，请稍后重试。';
const LOCAL = '本地登录信息已过期或格式不兼容，请重新注册或登录账号。';
const OFFLINE = '无法连接创作服务，请检查服务地址、网络连接或稍后重试。';

const circular: Record<string, unknown> = {};
circular.self = circular;

describe('userFacingMessage', () => {
  it.each([
    ['quota code with status 402', new GatewayError(402, 'quota_exhausted'), '当前积分不足，请先充值后再试。'],
    ['quota code with another status', new GatewayError(500, 'quota_exhausted'), '当前积分不足，请先充值后再试。'],
    ['a code with blanks around it', new GatewayError(402, '  quota_exhausted \n'), '当前积分不足，请先充值后再试。'],
    ['a detail that only begins with a code', new GatewayError(402, 'quota_exhausted for today'), 'quota_exhausted for today'],
    ['invalid_token', new GatewayError(401, 'invalid_token'), '登录状态已失效，请重新登录账号。'],
    ['invalid_token_type', new GatewayError(401, 'invalid_token_type'), '登录状态已失效，请重新登录账号。'],
    ['user_not_found', 'user_not_found', '当前账号不存在，请重新登录。'],
    ['user_suspended', 'user_suspended', '当前账号已被冻结，请联系管理员处理。'],
    ['concurrency_limit', 'concurrency_limit', '任务提交被服务端拒绝，请检查服务端并发配置后重试。'],
    ['gpu_resources_unavailable', 'gpu_resources_unavailable', '当前所需 GPU 型号暂时没有空闲资源，请稍后刷新或换个时间再试。'],
    ['cancelled save (native text)', 'save_cancelled', '你已取消保存操作。'],
    ['codes are case-sensitive', 'Quota_Exhausted', 'Quota_Exhausted'],
    ['an empty detail', new GatewayError(500, ''), UNKNOWN],
    ['a JSON reader complaint', 'missing field `refresh_token` at line 1 column 40', LOCAL],
    ['any text with "column"', new GatewayError(400, 'unknown column name'), LOCAL],
    ['"at line"', 'expected value at line 3', LOCAL],
    ['exactly "Failed to fetch"', new TypeError('Failed to fetch'), OFFLINE],
    ['a NetworkError text', new TypeError('NetworkError when attempting to fetch resource.'), OFFLINE],
    ['a text that only begins with "Failed to fetch"', new GatewayError(502, 'Failed to fetch upstream'), 'Failed to fetch upstream'],
    ['a nested structured message', { error: { message: 'user_suspended' } }, '当前账号已被冻结，请联系管理员处理。'],
    ['a structure without a known member', { code: 7 }, '{"code":7}'],
    ['an empty structure', {}, UNKNOWN],
    ['a structure that cannot be written as JSON', circular, UNKNOWN],
    ['a number', 42, UNKNOWN],
    ['null', null, UNKNOWN],
    ['nothing', undefined, UNKNOWN],
    ['a free gateway text', new GatewayError(409, '任务已在运行'), '任务已在运行'],
  ])('%s', (_name, value, shown) => {
    expect(userFacingMessage(value)).toBe(shown);
  });
});

describe('failureText', () => {
  it.each([
    ['a blank text', '   ', undefined],
    ['an error without message falls back to its cause', new Error('', { cause: new Error(' inner ') }), 'inner'],
    ['an error without message or cause', new Error(''), undefined],
    ['members in order: msg before detail', { detail: 'second', msg: 'first' }, 'first'],
    ['a blank member is skipped', { message: ' ', reason: 'why' }, 'why'],
    ['a list', ['a', 1], '["a",1]'],
    ['a boolean', true, undefined],
  ])('%s', (_name, value, text) => {
    expect(failureText(value)).toBe(text);
  });
});
