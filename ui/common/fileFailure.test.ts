import { describe, expect, it } from 'vitest';
import { GatewayError } from '../gateway/core';
import { FILE_FAILURE_TEXTS as T, explainFileFailure, type FileAction } from './fileFailure';

describe('explainFileFailure', () => {
  it.each<[FileAction, unknown, string]>([
    ['upload', 'the file is larger than 64 MiB, the most that can be read', T.uploadTooLarge],
    ['upload', 'Is a directory (os error 21)', T.uploadFolder],
    ['upload', 'this file was not chosen in the file dialog or dropped on the window in this run; only such files can be read or uploaded', T.uploadNotHanded],
    ['upload', 'error sending request for url (http://127.0.0.1:8787/api/v1/assets): Couldn\'t connect to server', T.uploadConnection],
    ['upload', 'something the rules do not know', T.uploadOther],
    ['save', 'No space left on device (os error 28)', T.saveNoSpace],
    ['save', 'Read-only file system (os error 30)', T.saveReadOnly],
    ['save', 'Permission denied (os error 13)', T.saveNoPermission],
    ['save', 'No such file or directory (os error 2)', T.saveMissingFolder],
    ['save', 'the byte transfer was abandoned before all bytes arrived', T.saveInterrupted],
    ['save', 'invalid_file_name', T.saveBadName],
    ['reveal', 'No such file or directory (os error 2)', T.revealMissing],
    ['reveal', 'gio: the operation failed', T.revealOther],
    ['delete', new GatewayError(404, 'Not Found'), T.deleteMissing],
    ['delete', new GatewayError(500, 'Internal Server Error'), T.deleteOther],
  ])('%s: %s', (action, failure, detail) => {
    const explained = explainFileFailure(failure, action);
    expect(explained.detail).toBe(detail);
    expect(explained.cause).toBe(typeof failure === 'string' ? failure : (failure as Error).message);
  });

  it.each<[FileAction, unknown, string]>([
    ['save', 'save_cancelled', '你已取消保存操作。'],
    ['upload', 'Failed to fetch', '无法连接创作服务，请检查服务地址、网络连接或稍后重试。'],
    ['upload', new GatewayError(401, 'invalid_token'), '登录状态已失效，请重新登录账号。'],
    ['delete', undefined, '发生未知错误，请稍后重试。'],
    ['delete', new GatewayError(409, '任务仍在运行，暂时不能删除。'), '任务仍在运行，暂时不能删除。'],
  ])('%s keeps the fixed or Chinese text %s as it is, with no cause', (action, failure, detail) => {
    expect(explainFileFailure(failure, action)).toEqual({ detail });
  });
});
