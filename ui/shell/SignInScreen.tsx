// Full-window sign-in screen with three modes: sign in, register, reset the password.
// It owns only its fields and its mode; the shell runs the requests.
import { memo, useState, type FormEvent, type ReactNode } from 'react';

export type SignInMode = 'login' | 'register' | 'forgot';

export interface SignInScreenProps {
  onLogin: (account: string, password: string) => void;
  onRegister: (username: string, email: string, password: string, otpCode: string) => void;
  onResetPassword: (email: string, otpCode: string, newPassword: string) => void;
  /** Requests a code; resolves true when it was sent. */
  onSendOtp: (email: string, purpose: 'register' | 'forgot_password') => Promise<boolean>;
  isSubmitting: boolean;
  errorMessage: string | null;
  defaultMode?: SignInMode;
}

const INTRO_LINES: Record<SignInMode, string> = {
  login: '登录后继续。',
  register: '创建账号。',
  forgot: '重置密码。',
};

const filled = (value: string) => value.trim() !== '';

interface TextFieldProps {
  id: string;
  label: string;
  type?: 'text' | 'password';
  inputMode?: 'text' | 'email';
  placeholder: string;
  autoComplete: string;
  value: string;
  onChange: (value: string) => void;
}

// E-mail boxes stay plain text boxes: an e-mail input would strip blanks from the value,
// and the requests carry the texts exactly as typed.
// Memoised (the setters passed as onChange are stable): React re-applies the name and type
// attributes of every controlled input it re-renders, so without it each keystroke would
// restyle all the boxes of the form instead of the one typed into.
const TextField = memo(function TextField({
  id,
  label,
  type = 'text',
  inputMode,
  placeholder,
  autoComplete,
  value,
  onChange,
}: TextFieldProps) {
  return (
    <div className="field">
      <label className="field__label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        className="field__input"
        type={type}
        inputMode={inputMode}
        placeholder={placeholder}
        autoComplete={autoComplete}
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
});

function StatusLines({ notice, error }: { notice?: string | null; error: string | null }) {
  return (
    <>
      {notice ? (
        <p className="notice-line" role="status">
          {notice}
        </p>
      ) : null}
      {error ? (
        <p className="error-line" role="alert">
          {error}
        </p>
      ) : null}
    </>
  );
}

function ModeForm({
  title,
  canSubmit,
  onSubmit,
  children,
}: {
  title: string;
  canSubmit: boolean;
  onSubmit: () => void;
  children: ReactNode;
}) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    // A disabled submit button blocks the Enter key as well.
    if (canSubmit) onSubmit();
  };
  return (
    <form className="sign-in__form" aria-label={title} onSubmit={submit} noValidate>
      <h2 className="sign-in__form-title">{title}</h2>
      {children}
    </form>
  );
}

export function SignInScreen(props: SignInScreenProps) {
  const { isSubmitting, errorMessage } = props;
  const [mode, setMode] = useState<SignInMode>(props.defaultMode ?? 'login');
  const [loginAccount, setLoginAccount] = useState('');
  const [loginPassword, setLoginPassword] = useState('');
  const [registerName, setRegisterName] = useState('');
  const [registerEmail, setRegisterEmail] = useState('');
  const [registerPassword, setRegisterPassword] = useState('');
  const [registerCode, setRegisterCode] = useState('');
  const [resetEmail, setResetEmail] = useState('');
  const [resetCode, setResetCode] = useState('');
  const [resetPassword, setResetPassword] = useState('');
  const [notice, setNotice] = useState<string | null>(null);

  const switchMode = (next: SignInMode) => {
    setMode(next);
    setNotice(null);
    setLoginPassword('');
    setRegisterPassword('');
    setRegisterCode('');
    setResetCode('');
    setResetPassword('');
  };

  const requestCode = (email: string, purpose: 'register' | 'forgot_password') => {
    void props.onSendOtp(email, purpose).then((sent) => {
      if (sent) setNotice('验证码已发送。');
    });
  };

  let form: ReactNode;
  if (mode === 'login') {
    const canSubmit = filled(loginAccount) && loginPassword !== '' && !isSubmitting;
    form = (
      <ModeForm title="登录" canSubmit={canSubmit} onSubmit={() => props.onLogin(loginAccount, loginPassword)}>
        <TextField id="login-account" label="账号" placeholder="输入用户名或邮箱" autoComplete="username" value={loginAccount} onChange={setLoginAccount} />
        <TextField id="login-password" label="密码" type="password" placeholder="输入密码" autoComplete="current-password" value={loginPassword} onChange={setLoginPassword} />
        <button type="submit" className="button button--primary button--block" disabled={!canSubmit}>
          {isSubmitting ? '登录中...' : '登录账号'}
        </button>
        <div className="sign-in__links" role="group" aria-label="辅助入口">
          <button type="button" className="text-link" onClick={() => switchMode('register')}>
            还没有账号？注册
          </button>
          <button type="button" className="text-link" onClick={() => switchMode('forgot')}>
            忘记密码？
          </button>
        </div>
        <StatusLines error={errorMessage} />
      </ModeForm>
    );
  } else if (mode === 'register') {
    const canSubmit =
      filled(registerName) && filled(registerEmail) && registerPassword !== '' && registerCode !== '' && !isSubmitting;
    const canSendCode = filled(registerEmail) && !isSubmitting;
    form = (
      <ModeForm
        title="注册"
        canSubmit={canSubmit}
        onSubmit={() => props.onRegister(registerName, registerEmail, registerPassword, registerCode)}
      >
        <TextField id="register-username" label="用户名" placeholder="用户名" autoComplete="username" value={registerName} onChange={setRegisterName} />
        <TextField id="register-email" label="邮箱" inputMode="email" placeholder="邮箱地址" autoComplete="email" value={registerEmail} onChange={setRegisterEmail} />
        <TextField id="register-password" label="密码" type="password" placeholder="设置密码" autoComplete="new-password" value={registerPassword} onChange={setRegisterPassword} />
        <div className="sign-in__code-row">
          <TextField id="register-code" label="验证码" placeholder="6 位验证码" autoComplete="one-time-code" value={registerCode} onChange={setRegisterCode} />
          <button type="button" className="button button--secondary" disabled={!canSendCode} onClick={() => requestCode(registerEmail, 'register')}>
            发送验证码
          </button>
        </div>
        <button type="submit" className="button button--primary button--block" disabled={!canSubmit}>
          {isSubmitting ? '注册中...' : '注册账号'}
        </button>
        <div className="sign-in__links">
          <button type="button" className="text-link" onClick={() => switchMode('login')}>
            返回登录
          </button>
        </div>
        <StatusLines notice={notice} error={errorMessage} />
      </ModeForm>
    );
  } else {
    const canSubmit = filled(resetEmail) && resetCode !== '' && resetPassword !== '' && !isSubmitting;
    const canSendCode = filled(resetEmail) && !isSubmitting;
    form = (
      <ModeForm
        title="重置密码"
        canSubmit={canSubmit}
        onSubmit={() => props.onResetPassword(resetEmail, resetCode, resetPassword)}
      >
        <TextField id="reset-email" label="邮箱" inputMode="email" placeholder="注册邮箱" autoComplete="email" value={resetEmail} onChange={setResetEmail} />
        <TextField id="reset-code" label="验证码" placeholder="6 位验证码" autoComplete="one-time-code" value={resetCode} onChange={setResetCode} />
        <TextField id="reset-password" label="新密码" type="password" placeholder="输入新密码" autoComplete="new-password" value={resetPassword} onChange={setResetPassword} />
        <button type="button" className="button button--secondary button--block" disabled={!canSendCode} onClick={() => requestCode(resetEmail, 'forgot_password')}>
          发送验证码
        </button>
        <button type="submit" className="button button--primary button--block" disabled={!canSubmit}>
          {isSubmitting ? '提交中...' : '重置密码'}
        </button>
        <div className="sign-in__links">
          <button type="button" className="text-link" onClick={() => switchMode('login')}>
            返回登录
          </button>
        </div>
        <StatusLines notice={notice} error={errorMessage} />
      </ModeForm>
    );
  }

  return (
    <main className="sign-in">
      <div className="sign-in__panel">
        <div className="sign-in__intro">
          <span className="eyebrow">BRUSHWELL</span>
          <h1 className="sign-in__heading">进入创作</h1>
          <p className="sign-in__line">{INTRO_LINES[mode]}</p>
        </div>
        <div className="sign-in__card">{form}</div>
      </div>
    </main>
  );
}
