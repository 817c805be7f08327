const HISTORY_DATE = new Intl.DateTimeFormat('ru-RU', {
  day: '2-digit',
  month: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
})

// "07.03, 09:05" in the local time zone; no year. A time that is not a number of milliseconds within
// the dates' range gives the empty text.
export function formatHistoryDate(at) {
  if (typeof at !== 'number') return ''
  const date = new Date(at)
  return Number.isNaN(date.getTime()) ? '' : HISTORY_DATE.format(date)
}
