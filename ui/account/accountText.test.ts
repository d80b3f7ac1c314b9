import { describe, expect, it } from 'vitest';
import { accountStatusLabel, packageCreditsText } from './accountText';

describe('accountStatusLabel', () => {
  it.each([
    ['active', '正常使用'],
    ['ACTIVE', '正常使用'],
    ['Enabled', '正常使用'],
    ['verified', '正常使用'],
    ['pending', '待完成'],
    ['inactive', '未激活'],
    ['suspended', '已暂停'],
    ['disabled', '已禁用'],
    ['Banned', '已限制'],
    ['on_probation', 'on_probation'],
    ['constructor', 'constructor'],
    ['', '未知状态'],
    [undefined, '未知状态'],
    [null, '未知状态'],
  ])('%s reads %s', (status, label) => {
    expect(accountStatusLabel(status)).toBe(label);
  });
});

describe('packageCreditsText', () => {
  it.each([
    [{ credits: 100, bonus_credits: 20 }, '120 积分'],
    [{ credits: 100, bonus_credits: 0 }, '100 积分'],
    [{ credits: 100 }, '100 积分'],
    [{ credits: 100, bonus_credits: -10 }, '90 积分'],
  ])('%o', (item, text) => {
    expect(packageCreditsText(item)).toBe(text);
  });
});
