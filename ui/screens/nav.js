// Navigation entries of the side bar, in display order.
export const NAV_ITEMS = [
  { id: 'check', ico: '◎', label: 'Проверка участка' },
  { id: 'batch', ico: '☷', label: 'Пакет / сравнение' },
  { id: 'history', ico: '⟲', label: 'История' },
  { id: 'account', ico: '◔', label: 'Аккаунт и квота' },
  { id: 'settings', ico: '⚙', label: 'Настройки' },
]
