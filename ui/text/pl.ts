// The Polish text table: the same keys and kinds of entries as the English one.
import type { TextTable } from './en';
import { plural, type ChangeField, type Until } from './plural';
import { k_update_host } from './hosts';

const weekdays = ['niedziela', 'poniedziałek', 'wtorek', 'środa', 'czwartek', 'piątek', 'sobota'];
// "w niedzielę": with the preposition
const onDays = ['w niedzielę', 'w poniedziałek', 'we wtorek', 'w środę', 'w czwartek', 'w piątek', 'w sobotę'];
// "od niedzieli", "do niedzieli": genitive
const genitiveDays = ['niedzieli', 'poniedziałku', 'wtorku', 'środy', 'czwartku', 'piątku', 'soboty'];
// "na niedzielę": accusative without preposition
const accusativeDays = ['niedzielę', 'poniedziałek', 'wtorek', 'środę', 'czwartek', 'piątek', 'sobotę'];
// indexed from Monday = 1 to Sunday = 7
const pluralDays = ['W niedziele', 'W poniedziałki', 'We wtorki', 'W środy', 'W czwartki', 'W piątki', 'W soboty'];
const monthNames = [
  'Styczeń',
  'Luty',
  'Marzec',
  'Kwiecień',
  'Maj',
  'Czerwiec',
  'Lipiec',
  'Sierpień',
  'Wrzesień',
  'Październik',
  'Listopad',
  'Grudzień',
];
const genitiveMonths = [
  'stycznia',
  'lutego',
  'marca',
  'kwietnia',
  'maja',
  'czerwca',
  'lipca',
  'sierpnia',
  'września',
  'października',
  'listopada',
  'grudnia',
];
const changeLabels: Record<ChangeField, string> = {
  status: 'statusu',
  assignee: 'osoby przypisanej',
  priority: 'priorytetu',
  author: 'autora',
  sprint: 'sprintu',
  storyPoints: 'story points',
  due: 'terminu',
  estimate: 'szacowanego czasu',
};

const at = (list: readonly string[], d: number) => list[((d % 7) + 7) % 7] ?? '';
const untilWord = (until: 'tomorrow' | number) => (until === 'tomorrow' ? 'jutra' : at(genitiveDays, until));
const capital = (text: string) => text.charAt(0).toLocaleUpperCase('pl') + text.slice(1);
const daysWord = (n: number) => (n === 1 ? '1 dzień' : `${n} dni`);

export function pl(server: string): TextTable {
  return {
    // Dates, times and counts
    months: ['sty', 'lut', 'mar', 'kwi', 'maj', 'cze', 'lip', 'sie', 'wrz', 'paź', 'lis', 'gru'],
    monthNames: [...monthNames],
    weekdays: [...weekdays],
    weekdaysShort: ['niedz.', 'pon.', 'wt.', 'śr.', 'czw.', 'pt.', 'sob.'],
    weekdaysGrid: ['pn', 'wt', 'śr', 'cz', 'pt', 'so', 'nd'],
    tipDays: ['nd', 'pn', 'wt', 'śr', 'czw', 'pt', 'sob'],
    dueDays: [...onDays],
    sprintDays: [...onDays],
    sinceDay: [...genitiveDays],
    decimalMark: ',',
    now: 'teraz',
    justNow: 'przed chwilą',
    hours: (n: number) => `${n} godz.`,
    days: (n: number) => (n === 1 ? `${n} dzień` : `${n} dni`),
    ago: (age: string) => `${age} temu`,
    hoursUnit: (h: string) => `${h} h`,
    tomorrow: 'jutro',
    setToday: 'dziś',
    setYesterday: 'wczoraj',
    setOnDay: (d: number) => at(onDays, d),
    setOnDate: (date: string) => date,
    sinceYesterday: 'wczoraj',
    yesterdayAt: (time: string) => `wczoraj ${time}`,
    inMinutes: (n: number) => (n === 1 ? 'za minutę' : plural(n, `za ${n} minut`, `za ${n} minuty`, `za ${n} minut`)),
    inHours: (n: number) => (n === 1 ? 'za godzinę' : plural(n, `za ${n} godzin`, `za ${n} godziny`, `za ${n} godzin`)),
    tomorrowAt: (time: string) => `jutro o ${time}`,
    onDayAt: (d: number, time: string) => `${at(onDays, d)} o ${time}`,
    onDateAt: (date: string, time: string) => `${date} o ${time}`,
    forDay: (d: number, time: string) => `${at(accusativeDays, d)}, ${time}`,
    forDate: (date: string, time: string) => `${date}, ${time}`,
    dueStrip: (when: string, set: string) => `Przypomnienie na ${when}, ustawione ${set}`,
    file: 'Plik',

    // Sync state and updates
    updated: (age: string) => `Odświeżono ${age}`,
    offline: 'Brak połączenia',
    offlineSince: (time: string) => `Brak połączenia, ostatnio odświeżono o ${time}`,
    keyRejected: `${server} odrzuca klucz API`,
    roleUnavailable: 'Jedna z reguł wskazuje niedostępny projekt',
    syncing: 'Odświeżanie',
    changeKey: 'Zmień klucz',
    editRules: 'Popraw reguły',
    updates: {
      off: 'Aktualizacje wyłączone',
      checking: 'Sprawdzanie aktualizacji',
      upToDate: 'Aktualna wersja',
      failed: 'Nie udało się sprawdzić aktualizacji',
    },
    installsOnClose: (version: string) => `${version} zainstaluje się po zamknięciu okna`,
    checkNow: 'Sprawdź teraz',
    installNow: 'Zainstaluj teraz',
    updateTo: (version: string) => `Zaktualizuj do ${version}`,
    installingVersion: (version: string) => `Instalacja ${version}…`,
    restartsApp: 'Uruchamia aplikację ponownie',

    // Queue
    refresh: 'Odśwież',
    keepOnDesktop: 'Zostaw na pulpicie',
    keptOnDesktop: 'Okno zostaje na pulpicie.',
    settings: 'Ustawienia',
    filterTickets: 'Szukaj zgłoszeń',
    pinned: 'Przypięte',
    pin: 'Przypnij',
    unpin: 'Odepnij',
    yourMove: 'Twój ruch',
    newestFirst: 'Najnowsze najpierw',
    oldestFirst: 'Najstarsze najpierw',
    noMatch: 'Brak pasujących zgłoszeń',
    nothingNeedsYou: 'Nic teraz na Ciebie nie czeka',
    upForGrabs: 'Do wzięcia',
    take: 'Biorę',
    takeTitle: 'Przypisz do mnie',
    takeFailed: (error: string) => `Nie udało się przypisać zgłoszenia: ${error}`,
    updatedSection: 'Zmienione',
    moreChanges: (n: number) => plural(n, `Jeszcze ${n} zmiana`, `Jeszcze ${n} zmiany`, `Jeszcze ${n} zmian`),
    inProgress: 'W toku',
    everythingElse: 'Cała reszta',
    waitingSection: 'Czekasz na odpowiedź',
    waitingSince: (n: number) =>
      plural(n, `Pytanie sprzed ${n} dnia roboczego`, `Pytanie sprzed ${n} dni roboczych`, `Pytanie sprzed ${n} dni roboczych`),
    stopWaiting: 'Przestań czekać',
    stopWaitingLabel: 'Ukryj do Twojego następnego komentarza',
    stoppedWaiting: 'Zgłoszenie ukryte do Twojego następnego komentarza.',
    reminders: 'Przypomnienia',
    scheduled: 'Zaplanowane',
    putOff: (n: number, until: Until) => (until === null ? `Odłożone: ${n}` : `Odłożone do ${untilWord(until)}: ${n}`),
    putOffAt: (when: string) => `Odłożone: ${when}`,
    bringBack: 'Przywróć',
    markAllRead: 'Oznacz wszystko jako przeczytane',
    awayLine: (n: number) =>
      plural(
        n,
        `Gdy Cię nie było: ${n} nowe zgłoszenie`,
        `Gdy Cię nie było: ${n} nowe zgłoszenia`,
        `Gdy Cię nie było: ${n} nowych zgłoszeń`,
      ),
    awayTip: (moves: number, changes: number) => {
      const parts: string[] = [];
      if (moves > 0)
        parts.push(
          plural(
            moves,
            `${moves} zgłoszenie czeka na Twój ruch`,
            `${moves} zgłoszenia czekają na Twój ruch`,
            `${moves} zgłoszeń czeka na Twój ruch`,
          ),
        );
      if (changes > 0)
        parts.push(plural(changes, `${changes} nowa zmiana`, `${changes} nowe zmiany`, `${changes} nowych zmian`));
      return parts.join(', ');
    },
    heldLine: (n: number) =>
      plural(n, `Zaktualizowano ${n} zgłoszenie,`, `Zaktualizowano ${n} zgłoszenia,`, `Zaktualizowano ${n} zgłoszeń,`),
    showHeld: 'pokaż',
    freshSince: 'Nowe od Twojej ostatniej wizyty',
    savingNow: 'Zapisuję…',
    undo: 'Cofnij',
    copyId: (id: number) => `Kopiuj #${id}`,
    copied: 'Skopiowano',
    inTarnquillet: `W ${server}`,
    searchingTarnquillet: `Szukam w ${server}`,
    noOtherTickets: 'Brak innych zgłoszeń',
    searchFailed: `Nie udało się przeszukać ${server}`,
    fillIn: 'Uzupełnij',
    timeShortOn: (h: string, d: number) => `Mój czas: brakuje ${h} h ${at(onDays, d)}`,
    timeShortToday: (h: string) => `Mój czas: dziś brakuje ${h} h`,
    timeShortDays: (n: number) =>
      n === 1 ? `Mój czas: brakuje czasu w ${n} dniu` : `Mój czas: brakuje czasu w ${n} dniach`,

    // Day plan
    planToday: 'Plan na dziś',
    planTip:
      'Najpierw przegapione i dzisiejsze terminy oraz najdłużej czekające na Ciebie sprawy, potem przypomnienia i terminy z dwóch następnych dni roboczych. W każdej grupie wyższy priorytet idzie pierwszy, a priorytet powyżej normalnego przenosi zgłoszenie do wcześniejszej grupy.',
    planEmpty: 'Plan na dziś: nic nie czeka',
    planHint:
      'Tutaj pojawią się zgłoszenia czekające na Twój ruch, przypomnienia oraz terminy na dziś i na dwa następne dni robocze.',
    dateLine: (date: Date) =>
      `${capital(at(weekdays, date.getDay()))}, ${date.getDate()} ${genitiveMonths[date.getMonth()] ?? ''}`,
    moreInQueue: (n: number) =>
      plural(n, `Jeszcze ${n} zgłoszenie w kolejce`, `Jeszcze ${n} zgłoszenia w kolejce`, `Jeszcze ${n} zgłoszeń w kolejce`),
    sprintLine: (when: string, n: number) =>
      plural(
        n,
        `Sprint kończy się ${when}: ${n} Twoje otwarte zgłoszenie.`,
        `Sprint kończy się ${when}: ${n} Twoje otwarte zgłoszenia.`,
        `Sprint kończy się ${when}: ${n} Twoich otwartych zgłoszeń.`,
      ),
    sprintMore: (n: number) => plural(n, `i jeszcze ${n} zgłoszenie`, `i jeszcze ${n} zgłoszenia`, `i jeszcze ${n} zgłoszeń`),
    sprintWhy: (name: string, date: string) => `${name}, ostatni dzień roboczy: ${date}`,
    dueLine: (when: string) => `Termin: ${when}`,
    dueChip: (when: string) => `termin ${when}`,
    overdueChip: 'po terminie',
    overdueSince: (since: string) => `Po terminie od ${since}`,
    dueWhy: (date: string) => `Termin: ${date}`,
    notToday: 'Nie dziś',
    notTodayLabel: (until: 'tomorrow' | number) => `Ukryj w planie do ${untilWord(until)}`,
    hiddenUntil: (until: 'tomorrow' | number) => `Zgłoszenie ukryte do ${untilWord(until)}.`,
    addedToToday: 'Dodane do planu na dziś.',
    waitsOnYouSince: (when: string) => `Czeka na Ciebie od ${when}`,
    waitsForYourMove: (n: number) =>
      n === 0
        ? 'Czeka na Twój ruch od dziś'
        : n === 1
          ? 'Czeka na Twój ruch od 1 dnia roboczego'
          : `Czeka na Twój ruch od ${n} dni roboczych`,
    inPlanFor: (n: number) => `W planie od ${n} dni, bez zmian`,
    inPlanSince: (since: string) => `W planie od ${since}, bez zmian`,
    inPlanWhy: (date: string) => `Pierwszy raz w Twoim planie: ${date}. Od tego czasu bez Twojego wpisu.`,
    fillTime: (dayWord: string, h: string) => `Twój czas: ${dayWord} ${h} h`,
    fillOpened: (dayWord: string) => `Otwierane ${dayWord}`,
    fillPriority: (name: string) => `Priorytet: ${name}`,
    fillStatus: (n: number, status: string) =>
      n === 1 ? `${n} dzień w statusie ${status}` : `${n} dni w statusie ${status}`,
    fillProject: (name: string) => `Często pracujesz nad: ${name}`,
    fillWeekday: (d: number, name: string) => `${at(pluralDays, d)} zwykle pracujesz nad: ${name}`,
    fillInStatus: (status: string) => `Często zajmujesz się zgłoszeniami w statusie ${status}`,
    fillTracker: (name: string) => `Często zajmujesz się: ${name}`,
    promisedLine: (word: string) => `Twój komentarz: „${word}”`,
    promisedWhy: (date: string) => `Twój komentarz z ${date}`,
    handOver: 'Przekaż…',
    handOverLabel: 'Wybierz, kto przejmie to zgłoszenie',
    pushedLine: (n: number) =>
      plural(n, `Przypomnienie przesunięte ${n} raz`, `Przypomnienie przesunięte ${n} razy`, `Przypomnienie przesunięte ${n} razy`),
    pushedOn: (dates: string[]) => `Przesunięte: ${dates.join(', ')}.`,
    moveReminder: 'Przesuń przypomnienie',
    usualUpTo: (slow: number) => (slow === 1 ? `zwykle do ${slow} dnia` : `zwykle do ${slow} dni`),
    longerThanUsual: 'dłużej niż zwykle',
    normWhy: (median: number, slow: number, status: string, now: number) => {
      const span =
        slow === 0
          ? 'zwykle tego samego dnia'
          : median === slow
            ? median === 1
              ? 'zwykle 1 dzień'
              : `zwykle ${slow} dni`
            : `zwykle ${median}-${slow} dni`;
      return `${span} w ${status} w tym projekcie, teraz ${daysWord(now)}`;
    },
    normLine: (usual: string, why: string) => `${capital(usual)}: ${why}`,

    // Proposals
    proposalsWaiting: (n: number) =>
      plural(n, `${n} propozycja od agentów`, `${n} propozycje od agentów`, `${n} propozycji od agentów`),
    proposalsComing: (n: number, when: string) =>
      plural(n, `${n} propozycja na ${when}`, `${n} propozycje na ${when}`, `${n} propozycji na ${when}`),
    alsoComing: (n: number, when: string) => `${n} na ${when}`,
    openProposals: 'Otwórz',
    agentProposal: 'Propozycja agenta',
    openInTeam: 'Otwórz w Brimwick',
    proposalsMore: (n: number) => `i ${n} więcej`,
    proposalLog: (h: string, dayWord: string, comment?: string) =>
      `Zaloguj ${h} h, ${dayWord}` + (comment ? `: ${comment}` : ''),
    proposalEstimate: (h: string, now: string | null) =>
      now === null ? `Szacowany czas ${h} h (teraz brak)` : `Szacowany czas ${h} h (teraz ${now} h)`,
    proposalPoints: (points: string, now: string | null) => `Story pointy: ${points}` + (now === null ? '' : ` (teraz ${now})`),
    proposalHandOff: (person: string, status?: string | null) => `Przekaż: ${person}` + (status ? `, status ${status}` : ''),
    proposalNudge: (person: string) => `Przypomnij: ${person}`,
    proposalReminder: (when: string) => `Przypomnij mi: ${when}`,
    proposalNote: (word: string) => `Notatka: ${word}`,
    proposalComment: 'Szkic komentarza',
    proposalNewIssue: (title: string) => `Nowe zgłoszenie: ${title}`,
    proposalSet: (field: string, value: string, now: string | null) =>
      `${field}: ${value}` + (now === null ? '' : ` (teraz ${now})`),
    proposalToday: 'dziś',
    proposalYesterday: 'wczoraj',
    proposalRevisedMeta: (age: string) => `zmieniona przez agenta ${age}`,

    // Ticket detail
    queue: 'Kolejka',
    copyLink: 'Kopiuj link',
    linkCopied: 'Skopiowano link',
    openInTarnquillet: `Otwórz w ${server}`,
    kicker: (tracker: string, project: string) => `${tracker} w projekcie ${project}`,
    reasonAt: (reason: string, age: string) => `${reason}, ${age}`,
    accept: 'Nie mój ruch',
    acceptedLine: 'Nie twój ruch, wróci przy następnej zmianie',
    status: 'Status',
    priority: 'Priorytet',
    due: 'Termin',
    none: 'Brak',
    assignee: 'Przypisane do',
    you: 'Ty',
    nobody: 'Nikt',
    author: 'Autor',
    notChanged: (field: ChangeField) => `Nie udało się zmienić ${changeLabels[field]} w ${server}.`,
    lastChange: 'Zmienione',
    parent: 'Zadanie nadrzędne',
    sprint: 'Sprint',
    storyPoints: 'Story points',
    pointsUnknown: 'Nieznane',
    pointsUnknownTip: `${server} podaje story points tylko dla zgłoszeń w sprincie.`,
    estimate: 'Szacowany czas',
    estimateHint: 'Wpisz godziny, np. 2,5',
    sinceLastLook: 'Od Twojej ostatniej wizyty',
    resumeTitle: 'Gdzie skończyłeś',
    resumeComment: 'Twój komentarz',
    resumeTime: (h: string) => `Twój czas: ${h} h`,
    description: 'Opis',
    showLess: 'Pokaż mniej',
    showMore: 'Pokaż więcej',
    noDescription: 'Brak opisu',
    attachments: 'Załączniki',
    showAll: (n: number) => `Pokaż wszystkie (${n})`,
    subtasks: 'Podzadania',
    closedOf: (done: number, total: number) => `zamknięte ${done} z ${total}`,
    comments: 'Komentarze',
    latestComment: 'Ostatni komentarz',
    latestOnly: 'Tylko ostatni',
    allComments: (n: number) => `Pokaż wszystkie (${n})`,
    update: 'Aktualizuj',
    copySummary: 'Kopiuj podsumowanie',
    timeNotLogged: (error: string) => `Zaktualizowano zgłoszenie, ale nie zapisano czasu pracy: ${error}`,
    copyCode: 'Kopiuj',
    ticket: 'Zgłoszenie',
    openInApp: 'Otwórz w domyślnej aplikacji',
    opening: 'Otwieranie',

    // Reactions
    addReaction: 'Dodaj reakcję',
    removeReaction: 'Kliknij, aby usunąć swoją reakcję',
    reactionTone: 'Odcień skóry',

    // Changes waiting to be sent
    changesWaiting: (n: number) => plural(n, `${n} zmiana czeka`, `${n} zmiany czekają`, `${n} zmian czeka`),
    waitingToSend: 'Czeka na wysłanie',
    waitsForConnection: 'Czeka na połączenie',
    heldChanged: 'Zgłoszenie zmieniło się w międzyczasie. Sprawdź je przed wysłaniem.',
    heldUnsure: `Zmiana mogła już trafić do ${server}. Sprawdź zgłoszenie przed ponownym wysłaniem.`,
    sendAnyway: 'Wyślij mimo to',
    discardChange: 'Odrzuć zmianę',
    comment: 'Komentarz',

    // Reply and update sheet, note editor, pickers
    replyTo: (id: number) => `Odpowiedź w zgłoszeniu #${id}`,
    cancel: 'Anuluj',
    notSent: 'Nie wysłano',
    loading: 'Wczytywanie',
    assignTo: 'Przypisz do',
    assignToWho: (name: string) => `Przypisz do: ${name}`,
    current: 'obecny',
    logTime: 'Zapisz czas',
    timeSpent: 'Czas pracy',
    timeFormat: 'Wpisz 1h 30m, 90m lub 1,5',
    note: 'Notatka',
    notePlaceholder: 'Notatka, widzą ją wszyscy w zgłoszeniu',
    formatting: 'Formatowanie',
    textBold: 'Pogrubienie',
    textItalic: 'Kursywa',
    textCode: 'Kod',
    textLink: 'Link',
    listBullets: 'Lista punktowana',
    listNumbers: 'Lista numerowana',
    listChecks: 'Lista zadań',
    linkTicket: 'Wstaw link do zgłoszenia',
    files: 'Pliki',
    remove: (name: string) => `Usuń ${name}`,
    dropFiles: 'Upuść tu pliki lub wklej zrzut ekranu',
    sending: 'Wysyłanie',
    send: 'Wyślij',
    mentionSomeone: 'Oznacz kogoś',
    cantMention: `Nie można oznaczyć: ${server} nie podaje loginu tej osoby`,
    mentionCheckFailed: 'Nie udało się sprawdzić loginu. Spróbuj jeszcze raz.',
    searchPeople: (n: number) => (n === 1 ? `Szukaj wśród ${n} osoby` : `Szukaj wśród ${n} osób`),
    searchPeopleLabel: 'Szukaj osób',
    suggested: 'Podpowiedzi',
    matching: 'Pasujące',
    everyone: 'Wszyscy',
    everyoneElse: 'Pozostali',
    searchShort: 'Szukaj',
    noPeopleMatch: 'Brak pasujących osób',
    noMatches: 'Brak wyników',
    why: {
      author: 'autor zgłoszenia',
      'was assignee': 'poprzedni wykonawca',
      commented: 'w komentarzach',
      you: 'Ty',
      'usual owner': 'zwykle dostaje takie zgłoszenia',
    },
    usually: 'zwykle',
    usuallyTakes: 'zwykle je przejmuje',
    usuallyGets: 'zwykle dostaje takie zgłoszenia',
    usualNextTip: (count: number, of: number, status: string) => `${count} z ${of} ostatnich przejść z ${status}`,
    receiverTip: (count: number, of: number, status: string) =>
      plural(
        count,
        `${count} z ${of} ostatnich przejść do ${status} trafiło do tej osoby`,
        `${count} z ${of} ostatnich przejść do ${status} trafiły do tej osoby`,
        `${count} z ${of} ostatnich przejść do ${status} trafiło do tej osoby`,
      ),
    ownerTip: (count: number, of: number, tracker: string) => `${count} z ${of} ostatnich zgłoszeń ${tracker} w tym projekcie`,
    dontSuggest: 'Nie podpowiadaj tego',
    notSuggesting: 'Więcej tego nie podpowiem',

    // New-ticket form
    newTicket: 'Nowe zgłoszenie',
    create: 'Utwórz',
    creating: 'Tworzenie',
    checking: 'Sprawdzanie',
    createdTicket: (id: number) => `Utworzono #${id}`,
    checkAndCreate: 'Sprawdź i utwórz',
    ticketTitle: 'Tytuł',
    optional: 'opcjonalnie',
    project: 'Projekt',
    changeType: 'Zmień typ',
    projectUnavailable: 'Nie da się wczytać tego projektu. Wybierz inny.',
    discardDraft: 'Odrzuć szkic',
    notCreated: 'Nie utworzono',
    finishInQv: `Dokończ w ${server}`,
    createOffline: `Brak połączenia z ${server}. Szkic został zachowany.`,
    createForbidden: (project: string) => `Nie możesz tworzyć zgłoszeń w projekcie ${project}.`,
    createUnsure: `Brak odpowiedzi z ${server}, a żadne z Twoich nowych zgłoszeń nie ma tego tytułu. Spróbuj ponownie.`,
    createUnchecked: 'Nie wiadomo, czy zgłoszenie zostało utworzone.',
    foundEarlier: (id: number) =>
      `Pierwsza wersja trafiła do ${server} jako #${id}. Późniejsze zmiany nie zostały wysłane.`,
    openFound: (id: number) => `Otwórz #${id}`,
    createAsNew: 'Utwórz jako nowe',

    // Reminders
    remindMe: 'Przypomnij mi',
    reminderOn: (when: string) => `Przypomnienie: ${when}`,
    remindConfirm: (when: string) => `Przypomnę ${when}`,
    presets: {
      inHour: 'Za godzinę',
      afternoon: 'Dziś po południu',
      morning: 'Jutro rano',
      monday: 'W poniedziałek rano',
      nextWeek: 'W przyszłym tygodniu',
    },
    usualTime: 'Zwykła godzina',
    usualWhy: (n: number) =>
      plural(
        n,
        `Zwykle: wybrana ${n} raz w ostatnich 8 tygodniach`,
        `Zwykle: wybrana ${n} razy w ostatnich 8 tygodniach`,
        `Zwykle: wybrana ${n} razy w ostatnich 8 tygodniach`,
      ),
    dontSuggestTime: 'Nie podpowiadaj',
    dontSuggestLabel: 'Nie podpowiadaj więcej tej godziny',
    learnedPreset: (dayWord: string, time: string) =>
      `${dayWord === 'today' ? 'dziś' : dayWord === 'tomorrow' ? 'jutro' : dayWord}, ${time}`,
    pickDateTime: 'Wybierz datę i godzinę…',
    time: 'Godzina',
    set: 'Ustaw',
    timePassed: 'Ta godzina już minęła',
    removeReminder: 'Usuń przypomnienie',
    prevMonth: 'Poprzedni miesiąc',
    nextMonth: 'Następny miesiąc',
    done: 'Gotowe',
    later: 'Później',

    // Connect screen
    connectTitle: 'Połącz z Velmo lub Redmine',
    connectLede: 'Wklej swój osobisty klucz API. Znajdziesz go w sekcji Moje konto, w panelu klucza dostępu do API.',
    openMyAccount: 'Otwórz moje konto',
    j6Address: 'Adres Velmo lub Redmine',
    addressPlaceholder: 'https://tracker.przyklad-firma.pl',
    httpAddressHint: 'Adres zaczyna się od http, więc klucz zostanie wysłany bez szyfrowania.',
    apiKey: 'Klucz API',
    connecting: 'Łączenie',
    connect: 'Połącz',
    keyStored: (host: string | null) =>
      `Klucz trafia do systemowego pęku kluczy i jest wysyłany tylko do ${host ?? 'Twojego serwera'}.`,
    keepSavedKey: 'Zostaw puste, aby zachować zapisany klucz',

    // Settings
    account: 'Konto',
    connectedAs: 'Połączono jako',
    notConnected: 'Brak połączenia',
    newApiKey: 'Nowy klucz API',
    save: 'Zapisz',
    change: 'Zmień',
    server: 'Serwer',
    changeServer: 'Zmień serwer',
    serverWipe: (host: string) => `Dane z ${host} zostaną usunięte z tego komputera.`,
    removeAndChange: 'Usuń i zmień',
    sync: 'Synchronizacja i prywatność',
    notifyTime: 'Powiadomienia i czas',
    more: 'Więcej',
    checkForChanges: 'Sprawdzaj zmiany',
    every: (n: number) => (n === 1 ? 'Co minutę' : plural(n, `Co ${n} minut`, `Co ${n} minuty`, `Co ${n} minut`)),
    notifications: 'Powiadomienia',
    notificationsSub: 'Twój ruch, przypomnienia i brakujące godziny',
    timeReminders: 'Przypominaj o zapisaniu czasu',
    timeRemindersSub: 'Gdy dzień roboczy ma mniej niż 8 h',
    remindTimes: 'Godziny przypomnień',
    removeTime: 'Usuń godzinę',
    addTime: 'Dodaj godzinę',
    launchAtLogin: 'Uruchamiaj po zalogowaniu',
    hideNames: 'Ukrywaj nazwiska w podsumowaniach',
    hideNamesSub: 'Kopiowane podsumowanie pomija, kto co zrobił',
    appearance: 'Wygląd',
    theme: 'Motyw',
    themes: { system: 'Systemowy', light: 'Jasny', dark: 'Ciemny' },
    palette: 'Paleta',
    palettes: {
      default: 'Domyślna',
      catppuccin: 'Catppuccin',
      gruvbox: 'Gruvbox',
      solarized: 'Solarized',
      tokyonight: 'Tokyo Night',
      warmburnout: 'Warm Burnout',
    },
    language: 'Język',
    roles: 'Role',
    rolesHint: 'Zgłoszenia, które wchodzą w te statusy w tych projektach, liczą się jako Twój ruch.',
    removeRule: 'Usuń regułę',
    rulesCount: (n: number) => plural(n, `${n} reguła`, `${n} reguły`, `${n} reguł`),
    addRule: 'Dodaj regułę',
    about: 'O aplikacji',
    version: 'Wersja',
    quitApp: 'Zakończ Brimwick Tray',
    quit: 'Zakończ',
    feedbackRow: 'Uwagi',

    // What the app remembers
    learnedTitle: 'Co zapamiętała aplikacja',
    learnedNext: (status: string) => `Ukryte: zwykły następny status po ${status}`,
    learnedReceiver: (a: string, b: string) => `Ukryte: kto zwykle dostaje zgłoszenie przy ${a} → ${b}`,
    learnedOwner: 'Ukryte: kto zwykle dostaje te zgłoszenia',
    learnedRole: (a: string, b: string) => `Ukryte: propozycja roli (${a}, ${b})`,
    learnedRoleMe: (b: string) => `Ukryte: propozycja Twojej roli (${b})`,
    learnedBoth: 'Ukryte w obu aplikacjach',
    learnedTime: (time: string) => `Godzina przypomnień: ${time}`,
    learnedTimeWhy: (n: number) =>
      plural(
        n,
        `Wybrana ${n} raz w ostatnich 8 tygodniach`,
        `Wybrana ${n} razy w ostatnich 8 tygodniach`,
        `Wybrana ${n} razy w ostatnich 8 tygodniach`,
      ),
    learnedNone: 'Nic jeszcze nie zapamiętano.',
    learnedPlan: (n: number) =>
      plural(n, `Plan na dziś: ${n} obserwacja`, `Plan na dziś: ${n} obserwacje`, `Plan na dziś: ${n} obserwacji`),
    learnedPlanModel: 'Wolne miejsca wypełnia według Twoich nawyków',
    learnedPlanRules: 'Na razie według stałych reguł, w tym tygodniu wybierały lepiej',
    learnedPlanCold: (n: number) =>
      plural(
        n,
        `Uczy się, dopóki aplikacja nie zbierze ${n} obserwację`,
        `Uczy się, dopóki aplikacja nie zbierze ${n} obserwacje`,
        `Uczy się, dopóki aplikacja nie zbierze ${n} obserwacji`,
      ),
    learnedHits: (hit: number, shown: number) => `Trafione podpowiedzi z ostatnich 4 tygodni: ${hit} z ${shown}`,
    resetPlan: 'Wyzeruj',
    planReset: 'Wyzerowano historię planu.',
    learnedLimit: (n: number) => `Twój ruch: do ${n} powiadomień dziennie`,
    learnedLimitWhy: (ignored: number, total: number, days: number) =>
      `${ignored} z ${total} w ostatnich ${days} dniach bez reakcji`,
    restoreLimit: 'Przywróć zwykły limit',
    limitRestored: 'Przywrócono zwykły limit powiadomień.',
    suggestAgain: 'Podpowiadaj znowu',
    forgetTime: 'Zapomnij',
    forgetAll: 'Zapomnij wszystko',
    forgetAllAsk: 'Zapomnieć ukryte podpowiedzi, zwykłe godziny przypomnień oraz historię planu i propozycji?',
    forgetConfirm: 'Zapomnij',
    forgotAll: 'Zapomniano wszystko.',
    shownAgain: 'Podpowiedź znowu się pojawi.',
    forgotTime: (time: string) => `Zapomniano godzinę ${time}.`,
    forgetFailed: 'Nie udało się zapisać zmiany. Lista pokazuje to, co jest zapisane.',

    // Days off
    daysOff: 'Dni wolne',
    daysOffChoices: { country: 'Dni ustawowo wolne', none: 'Tylko weekendy', days: 'Z kalendarza' },
    daysOffShort: { country: 'Ustawowe', none: 'Tylko weekendy', days: 'Z kalendarza' },
    daysOffFile: 'Plik .ics',
    daysOffNone: 'Plik nie zawiera dni wolnych.',
    daysOffCount: (n: number, end: string) => (n === 1 ? `${n} dzień do ${end}` : `${n} dni do ${end}`),
    daysOffEnded: (end: string) => `Plik kończy się ${end}. Wczytaj nowszy.`,
    daysOffJ6: (name: string | null) => (name ? `Z ${server}: ${name}` : `Z ${server}`),
    daysOffFallback: `Gdy ${server} nie poda dni wolnych`,
    daysOffCountry: 'Kraj',
    daysOffRegion: 'Region',
    daysOffWholeCountry: 'Cały kraj',
    daysOffPublicCount: (n: number, year: number) =>
      plural(n, `${n} dzień wolny w ${year} r.`, `${n} dni wolne w ${year} r.`, `${n} dni wolnych w ${year} r.`),
    daysOffPending: 'Święta zostaną pobrane po połączeniu z internetem. Do tego czasu wolne są tylko weekendy.',
    daysOffUnsupported: 'Dla tego kraju nie ma danych o świętach, więc wolne są tylko weekendy.',
    daysOffLink: 'Link do kalendarza',
    daysOffUseLink: 'Użyj linku',
    daysOffLinkFailed: 'Nie udało się pobrać kalendarza. Sprawdź link.',
    daysOffTooLarge: 'Kalendarz jest większy niż 2 MB.',
    daysOffCountriesFailed: 'Nie udało się pobrać listy krajów.',
    daysOffRetry: 'Spróbuj ponownie',

    // Feedback sheet
    feedback: 'Wyślij uwagi',
    feedbackKinds: { bug: 'Błąd', missing: 'Brakuje', unclear: 'Niejasne', idea: 'Pomysł' },
    feedbackNote: 'Twoje uwagi',
    feedbackPlaceholder: {
      bug: 'Co się stało i co było tuż przed tym?',
      missing: 'Czego brakuje w aplikacji?',
      unclear: 'Co jest niejasne?',
      idea: 'Co ułatwiłoby Ci pracę?',
    },
    feedbackDrop: 'Upuść lub wklej zrzut ekranu',
    feedbackPicturesOnly: 'Można dołączyć tylko obrazy PNG, JPEG lub WebP.',
    feedbackTooMany: 'Najwyżej 6 obrazów.',
    feedbackLog: 'Dołącz dziennik aplikacji',
    feedbackShow: 'Pokaż',
    feedbackHide: 'Ukryj',
    feedbackContact: 'E-mail do odpowiedzi (opcjonalnie)',
    feedbackWhat: 'Co zostanie wysłane',
    feedbackApp: 'Aplikacja',
    feedbackSystem: 'System',
    feedbackScreen: 'Ekran',
    feedbackInstall: 'Identyfikator instalacji',
    feedbackSent: (id: string) => `Wysłane jako ${id}. Dziękuję!`,
    feedbackClose: 'Zamknij',
    feedbackErrors: {
      offline: `Brak połączenia z ${k_update_host}. Tekst zostaje tutaj.`,
      too_large: 'Obrazy i dziennik mają razem więcej niż 15 MB.',
      rate_limited: 'Za dużo uwag wysłanych w tej godzinie. Spróbuj później.',
      server: 'Serwer nie przyjął uwagi. Spróbuj później.',
      contact: 'Sprawdź adres do odpowiedzi.',
    },

    // Tray
    trayTooltip: (n: number) =>
      n === 0
        ? 'Brimwick Tray'
        : plural(n, `Brimwick Tray, ${n} przypomnienie`, `Brimwick Tray, ${n} przypomnienia`, `Brimwick Tray, ${n} przypomnień`),
  };
}
