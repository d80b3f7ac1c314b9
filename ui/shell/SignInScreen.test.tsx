import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SignInScreen, type SignInScreenProps } from './SignInScreen';

function setup(overrides: Partial<SignInScreenProps> = {}) {
  const props: SignInScreenProps = {
    onLogin: vi.fn(),
    onRegister: vi.fn(),
    onResetPassword: vi.fn(),
    onSendOtp: vi.fn(async () => true),
    isSubmitting: false,
    errorMessage: null,
    defaultMode: 'register',
    ...overrides,
  };
  const user = userEvent.setup();
  const view = render(<SignInScreen {...props} />);
  return { props, user, ...view };
}

afterEach(cleanup);

const box = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const button = (name: string) => screen.getByRole('button', { name });

describe('sign-in screen', () => {
  it('opens on the register form with every field, hint and intro text', () => {
    setup();
    expect(screen.getByText('BRUSHWELL')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: '进入创作' })).toBeInTheDocument();
    expect(screen.getByText('创建账号。')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: '注册' })).toBeInTheDocument();
    const fields = [
      ['用户名', '用户名', 'username', 'text'],
      ['邮箱', '邮箱地址', 'email', 'text'],
      ['密码', '设置密码', 'new-password', 'password'],
      ['验证码', '6 位验证码', 'one-time-code', 'text'],
    ];
    for (const [label, placeholder, autocomplete, type] of fields) {
      const input = screen.getByLabelText(label);
      expect(input).toHaveAttribute('placeholder', placeholder);
      expect(input).toHaveAttribute('autocomplete', autocomplete);
      expect(input).toHaveAttribute('type', type);
    }
    expect(button('注册账号')).toBeDisabled();
    expect(button('发送验证码')).toBeDisabled();
  });

  it('starts in login mode when the shell gives no mode', () => {
    setup({ defaultMode: undefined });
    expect(screen.getByRole('heading', { name: '登录' })).toBeInTheDocument();
    expect(screen.getByText('登录后继续。')).toBeInTheDocument();
    expect(screen.getByLabelText('账号')).toHaveAttribute('autocomplete', 'username');
    expect(screen.getByLabelText('密码')).toHaveAttribute('autocomplete', 'current-password');
    expect(screen.getByRole('group', { name: '辅助入口' })).toHaveTextContent('还没有账号？注册忘记密码？');
  });

  it('sends the login fields exactly as typed, blanks included, by button or Enter', async () => {
    const { props, user } = setup({ defaultMode: 'login' });
    await user.type(box('输入用户名或邮箱'), '  ann ');
    expect(button('登录账号')).toBeDisabled();
    await user.type(box('输入密码'), 'pw{Enter}');
    expect(props.onLogin).toHaveBeenCalledWith('  ann ', 'pw');
    await user.click(button('登录账号'));
    expect(props.onLogin).toHaveBeenCalledTimes(2);
  });

  it('Enter does nothing while the submit button is disabled', async () => {
    const { props, user } = setup({ defaultMode: 'login' });
    await user.type(box('输入用户名或邮箱'), '   ');
    await user.type(box('输入密码'), 'pw{Enter}');
    expect(props.onLogin).not.toHaveBeenCalled();
  });

  it('registers, and requests a code for the register purpose with a notice on success', async () => {
    const { props, user } = setup();
    await user.type(box('用户名'), 'ann');
    await user.type(box('邮箱地址'), 'ann@example.com');
    await user.click(button('发送验证码'));
    expect(props.onSendOtp).toHaveBeenCalledWith('ann@example.com', 'register');
    expect(await screen.findByText('验证码已发送。')).toBeInTheDocument();
    await user.type(box('设置密码'), 'secret');
    await user.type(box('6 位验证码'), 'abc');
    await user.click(button('注册账号'));
    expect(props.onRegister).toHaveBeenCalledWith('ann', 'ann@example.com', 'secret', 'abc');
  });

  it('a mode switch clears the notice, passwords and codes but keeps names and e-mails', async () => {
    const { user } = setup();
    await user.type(box('用户名'), 'ann');
    await user.type(box('邮箱地址'), 'ann@example.com');
    await user.type(box('设置密码'), 'secret');
    await user.type(box('6 位验证码'), '123456');
    await user.click(button('发送验证码'));
    await screen.findByText('验证码已发送。');
    await user.click(button('返回登录'));
    await user.type(box('输入密码'), 'pw');
    await user.click(button('还没有账号？注册'));
    expect(screen.queryByText('验证码已发送。')).not.toBeInTheDocument();
    expect(box('用户名').value).toBe('ann');
    expect(box('邮箱地址').value).toBe('ann@example.com');
    expect(box('设置密码').value).toBe('');
    expect(box('6 位验证码').value).toBe('');
    await user.click(button('返回登录'));
    expect(box('输入密码').value).toBe('');
  });

  it.each([
    ['login', '还没有账号？注册', '用户名'],
    ['login', '忘记密码？', '注册邮箱'],
    ['register', '返回登录', '输入用户名或邮箱'],
    ['forgot', '返回登录', '输入用户名或邮箱'],
  ] as const)('switching from %s with Enter on "%s" puts the focus in the new first box', async (mode, link, first) => {
    const { user } = setup({ defaultMode: mode });
    expect(document.body).toHaveFocus();
    button(link).focus();
    await user.keyboard('{Enter}');
    expect(box(first)).toHaveFocus();
  });

  it('resets the password with the forgot_password code purpose and stays on the form', async () => {
    const { props, user } = setup({ defaultMode: 'login' });
    await user.click(button('忘记密码？'));
    expect(screen.getByText('重置密码。')).toBeInTheDocument();
    expect(screen.getByLabelText('邮箱')).toHaveAttribute('placeholder', '注册邮箱');
    expect(screen.getByLabelText('新密码')).toHaveAttribute('autocomplete', 'new-password');
    await user.type(box('注册邮箱'), 'ann@example.com');
    await user.click(button('发送验证码'));
    expect(props.onSendOtp).toHaveBeenCalledWith('ann@example.com', 'forgot_password');
    await user.type(box('6 位验证码'), '1');
    expect(button('重置密码')).toBeDisabled();
    await user.type(box('输入新密码'), 'new{Enter}');
    expect(props.onResetPassword).toHaveBeenCalledWith('ann@example.com', '1', 'new');
    expect(box('注册邮箱').value).toBe('ann@example.com');
  });

  it('a failed code request leaves the notice alone', async () => {
    const onSendOtp = vi.fn(async () => false);
    const { user } = setup({ onSendOtp });
    await user.type(box('邮箱地址'), 'x');
    await user.click(button('发送验证码'));
    expect(onSendOtp).toHaveBeenCalled();
    expect(screen.queryByText('验证码已发送。')).not.toBeInTheDocument();
  });

  it('while a request runs, every submit and code button is disabled and reads its busy text', () => {
    const { rerender, props } = setup();
    function Filled({ mode }: { mode: 'register' | 'login' | 'forgot' }) {
      return <SignInScreen {...props} defaultMode={mode} isSubmitting errorMessage="当前账号已被冻结，请联系管理员处理。" />;
    }
    rerender(<Filled mode="register" key="r" />);
    expect(button('注册中...')).toBeDisabled();
    expect(button('发送验证码')).toBeDisabled();
    expect(screen.getByRole('alert')).toHaveTextContent('当前账号已被冻结，请联系管理员处理。');
    rerender(<Filled mode="login" key="l" />);
    expect(button('登录中...')).toBeDisabled();
    rerender(<Filled mode="forgot" key="f" />);
    expect(button('提交中...')).toBeDisabled();
  });

  it('the error text survives a switch of mode', async () => {
    function Harness() {
      const [error] = useState('登录状态已失效，请重新登录账号。');
      return <SignInScreen onLogin={vi.fn()} onRegister={vi.fn()} onResetPassword={vi.fn()} onSendOtp={vi.fn(async () => true)} isSubmitting={false} errorMessage={error} defaultMode="login" />;
    }
    const user = userEvent.setup();
    render(<Harness />);
    await user.click(button('还没有账号？注册'));
    expect(screen.getByRole('alert')).toHaveTextContent('登录状态已失效，请重新登录账号。');
  });
});
