// One form field: a label over its control (text box of six rows, drop-down, or line).
import { memo, useState } from 'react';
import type { ParamField } from '../common/tools/catalogue';

interface FieldControlProps {
  field: ParamField;
  value: string;
  idPrefix: string;
  onChange: (key: string, value: string) => void;
}

// Memoised: React re-applies the name and type attributes of every controlled input it
// re-renders, so a keystroke in one box would otherwise restyle every box of the form.
// Text boxes keep their own text from the value they appeared with (the form reads what they
// report), so React never writes into them while they are typed in; drop-downs follow `value`.
export const FieldControl = memo(function FieldControl({ field, value, idPrefix, onChange }: FieldControlProps) {
  const id = `${idPrefix}-${field.key}`;
  const [initialText] = useState(value);
  let control;
  if (field.control === 'textarea') {
    control = (
      <textarea
        id={id}
        className="field__input field__input--area"
        rows={6}
        placeholder={field.placeholder ?? ''}
        defaultValue={initialText}
        onChange={(event) => onChange(field.key, event.target.value)}
      />
    );
  } else if (field.control === 'select') {
    const options = field.options ?? [];
    // A gateway default outside the options would otherwise show the first option while
    // the form holds something else; the extra choice keeps screen and value in step.
    const offList = !options.some((option) => option.value === value);
    control = (
      <select
        id={id}
        className="field__input field__input--select"
        value={value}
        onChange={(event) => onChange(field.key, event.target.value)}
      >
        {offList ? <option value={value}>{value}</option> : null}
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    );
  } else {
    control = (
      <input
        id={id}
        type="text"
        className="field__input"
        placeholder={field.placeholder ?? ''}
        defaultValue={initialText}
        onChange={(event) => onChange(field.key, event.target.value)}
      />
    );
  }
  return (
    <div className="field">
      <label className="field__label" htmlFor={id}>
        {field.label}
      </label>
      {control}
    </div>
  );
});
