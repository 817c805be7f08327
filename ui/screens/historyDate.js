const HISTORY_DATE = new Intl.DateTimeFormat('ru-RU', {
  day: '2-digit',
  month: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
})

// "07.03, 09:05" in the local time zone; no year.
export function formatHistoryDate(at) {
  return HISTORY_DATE.format(new Date(at))
}
