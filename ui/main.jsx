import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import App from './screens/App.jsx'
import './styles/app.css'
import { installErrorHooks, reportToTitle } from './errorHooks.js'

installErrorHooks(window)

try {
  createRoot(document.getElementById('root')).render(
    <StrictMode>
      <App />
    </StrictMode>,
  )
} catch (e) {
  reportToTitle('RENDER', e)
}
