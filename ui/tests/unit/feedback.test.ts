import { describe, expect, it } from 'vitest';
import { appLine, contactToSend, picturePattern, sendErrorText, textFits } from '../../forms/feedback';
import { setTexts } from '../../text';

describe('feedback report rules', () => {
  it.each([
    ['a@b.c', 'a@b.c'],
    ['  ada@example.org ', 'ada@example.org'],
    ['first.last@mail.example.co', 'first.last@mail.example.co'],
    ['x@y.z.', 'x@y.z.'],
    ['', null],
    ['   ', null],
    ['a@bc', undefined],
    ['a@.bc', undefined],
    ['a@b.', undefined],
    ['a b@c.d', undefined],
    ['a@b@c.d', undefined],
    ['@b.c', undefined],
    ['a@b.c'.padStart(255, 'x'), undefined],
    ['a@b.c'.padStart(254, 'x'), 'a@b.c'.padStart(254, 'x')],
  ])('contact %j is sent as %j', (contact, sent) => {
    expect(contactToSend(contact)).toBe(sent);
  });

  it.each([
    ['four', false],
    ['  four \n', false],
    ['fives', true],
    ['x'.repeat(5000), true],
    [' ' + 'x'.repeat(5000) + '\n', true],
    ['x'.repeat(5001), false],
    // an emoji counts once, as the user sees it
    ['😀😀😀😀', false],
    ['😀😀😀😀😀', true],
  ])('text %# fits: %s', (text, fits) => {
    expect(textFits(text)).toBe(fits);
  });

  it.each([
    ['shot.png', true],
    ['SHOT.JPG', true],
    ['a.jpeg', true],
    ['a.WebP', true],
    ['a.gif', false],
    ['report.pdf', false],
    ['png', false],
    ['a.png.txt', false],
  ])('picture name %s accepted: %s', (name, ok) => {
    expect(picturePattern.test(name)).toBe(ok);
  });

  it('reads the rejection codes, every other text as the server refusing', () => {
    setTexts('en', 'Velmo');
    const host = 'reports.example.org';
    expect(sendErrorText('too_large', host)).toBe('The pictures and log come to more than 15 MB.');
    expect(sendErrorText('rate_limited', host)).toBe('Too many reports this hour. Try again later.');
    // the host is the one the build sends to, not one written into the page
    expect(sendErrorText('offline', host)).toBe('No connection to reports.example.org. Your text stays here.');
    expect(sendErrorText('offline', null)).toBe('No connection. Your text stays here.');
    for (const other of ['server', 'contact', 'toString', 'shot.png: No such file or directory'])
      expect(sendErrorText(other, host)).toBe('The server did not accept the report. Try again later.');
    setTexts('pl', 'Velmo');
    expect(sendErrorText('too_large', host)).toBe('Obrazy i dziennik mają razem więcej niż 15 MB.');
    expect(sendErrorText('offline', 'reports.example.org:8443')).toBe('Brak połączenia z reports.example.org:8443. Tekst zostaje tutaj.');
    expect(sendErrorText('no_destination', host)).toBe('Ta wersja aplikacji nie ma adresu, na który można wysłać uwagi.');
    setTexts('en', 'Velmo');
  });

  it('names the application by its kind', () => {
    expect(appLine({ app: 'tray', version: '0.210.0', os: 'linux x86_64', install: 'AAAA' })).toBe('Brimwick Tray 0.210.0');
    expect(appLine({ app: 'team', version: '1.2.0', os: 'linux x86_64', install: 'AAAA' })).toBe('Brimwick 1.2.0');
  });
});
