// Where the working-time calendar takes its days off from.
import { useEffect, useRef, useState } from 'react';
import type { CalendarView, CountryEntry } from '../shell/contract';
import { bridge } from '../shell/bridge';
import { currentLanguage } from '../shell/language';
import { rejectionText } from '../shell/native';
import { FieldPicker } from '../forms/FieldPicker';
import { texts } from '../text';
import { calendarChoices, countryOptions, daysOffErrorText, daysOffLine, regionName, regionOptions, type CalendarChoice, type DaysOffError } from './daysoff';

export function DaysOffView() {
  const [view, setView] = useState<CalendarView | null>(null);
  const [error, setError] = useState<DaysOffError | null>(null);
  const [countries, setCountries] = useState<CountryEntry[] | null>(null);
  const [link, setLink] = useState('');
  const [choiceBusy, setChoiceBusy] = useState(false);
  const [countryBusy, setCountryBusy] = useState(false);
  const [linkBusy, setLinkBusy] = useState(false);
  const latest = useRef(0);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    bridge.calendar().then(
      (answer) => {
        if (!alive.current) return;
        setView(answer);
        setLink(answer.icsUrl ?? '');
      },
      () => undefined,
    );
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (view?.choice !== 'country' || countries !== null) return;
    bridge.publicCountries().then(
      (list) => alive.current && setCountries(Array.isArray(list) ? list : []),
      () => alive.current && setCountries([]),
    );
  }, [view?.choice, countries]);

  if (!view) return null;
  const lang = currentLanguage;

  // only the answer of the latest choice or country change is shown; a refused
  // one leaves the old choice in place and says so
  const guarded = (call: Promise<CalendarView>, busy: (on: boolean) => void) => {
    const ticket = ++latest.current;
    setError(null);
    busy(true);
    call.then(
      (answer) => alive.current && ticket === latest.current && setView(answer),
      (failure: unknown) => alive.current && ticket === latest.current && setError({ code: rejectionText(failure), from: 'change' }),
    ).finally(() => alive.current && busy(false));
  };

  const pickChoice = (choice: CalendarChoice) => guarded(bridge.setCalendarChoice(choice), setChoiceBusy);

  const pickFile = (file: File | undefined) => {
    if (!file) return;
    file.text().then(
      (text) =>
        bridge.importIcs(file.name, text).then(
          (answer) => {
            if (!alive.current) return;
            setView(answer);
            setLink(answer.icsUrl ?? '');
            setError(null);
          },
          (failure: unknown) => alive.current && setError({ code: rejectionText(failure), from: 'file' }),
        ),
      // a file the web view cannot read (gone, no permission) never reaches the native side
      () => alive.current && setError({ code: '', from: 'file' }),
    );
  };

  const subscribeLink = () => {
    setLinkBusy(true);
    bridge
      .subscribeIcs(link.trim())
      .then(
        (answer) => {
          if (!alive.current) return;
          setView(answer);
          setError(null);
        },
        (failure: unknown) => alive.current && setError({ code: rejectionText(failure), from: 'link' }),
      )
      .finally(() => alive.current && setLinkBusy(false));
  };

  const line = choiceBusy || countryBusy ? texts.savingNow : daysOffLine(view, new Date());
  const choicePicker = (
    <FieldPicker
      label={texts.daysOff}
      name={texts.daysOffChoices[view.choice]}
      current={view.choice}
      options={calendarChoices.map((c) => ({ id: c, name: texts.daysOffChoices[c] }))}
      disabled={choiceBusy}
      onPick={(id) => pickChoice(id as CalendarChoice)}
    />
  );

  return (
    <>
      <div className="srow">
        <div>
          <div>{texts.daysOff}</div>
          {line && <div className="sub">{line}</div>}
          {error && <div className="sub error">{daysOffErrorText(error)}</div>}
          {view.choice === 'country' && countries !== null && countries.length === 0 && (
            <div className="sub">
              {texts.daysOffCountriesFailed}{' '}
              <button type="button" className="link-btn" onClick={() => setCountries(null)}>
                {texts.daysOffRetry}
              </button>
            </div>
          )}
        </div>
        {!view.j6Active && <div className="sv">{choicePicker}</div>}
      </div>
      {view.j6Active && (
        <div className="srow">
          <span>{texts.daysOffFallback}</span>
          <div className="sv">{choicePicker}</div>
        </div>
      )}
      {view.choice === 'country' && (
        <div className="srow">
          <span>{texts.daysOffCountry}</span>
          <div className="sv">
            <FieldPicker
              label={texts.daysOffCountry}
              name={view.country === null ? null : regionName(view.country, view.country, lang)}
              current={view.country}
              options={countryOptions(countries, view.country, lang)}
              disabled={countryBusy}
              onPick={(id) => guarded(bridge.setCalendarCountry(String(id), null), setCountryBusy)}
            />
          </div>
        </div>
      )}
      {view.choice === 'country' && view.country !== null && view.regions.length > 0 && (
        <div className="srow">
          <span>{texts.daysOffRegion}</span>
          <div className="sv">
            <FieldPicker
              label={texts.daysOffRegion}
              name={view.region ?? texts.daysOffWholeCountry}
              current={view.region ?? ''}
              options={regionOptions(view.regions)}
              disabled={countryBusy}
              onPick={(id) => guarded(bridge.setCalendarCountry(view.country ?? '', id === '' ? null : String(id)), setCountryBusy)}
            />
          </div>
        </div>
      )}
      {view.choice === 'days' && (
        <>
          <div className="srow">
            <span>{texts.daysOffFile}</span>
            <div className="sv">
              <input type="file" accept=".ics,text/calendar" aria-label={texts.daysOffFile} onChange={(e) => pickFile(e.target.files?.[0])} />
            </div>
          </div>
          <div className="srow">
            <span>{texts.daysOffLink}</span>
            <input
              className="input"
              type="url"
              placeholder="https://"
              spellCheck={false}
              aria-label={texts.daysOffLink}
              value={link}
              onChange={(e) => setLink(e.target.value)}
            />
            <button type="button" className="link-btn" disabled={linkBusy || link.trim() === ''} onClick={subscribeLink}>
              {texts.daysOffUseLink}
            </button>
          </div>
        </>
      )}
    </>
  );
}
