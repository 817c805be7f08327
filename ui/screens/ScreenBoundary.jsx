import { Component } from 'react'
import { reportUncaught } from '../errorHooks.js'
import { errorText } from './errorText.js'

// Keeps a screen's render failure inside the main area: the frame stays, the failure shows in an
// alert and goes into the title as an uncaught error. A new `resetKey` (a navigation choice) draws the
// screen afresh.
export class ScreenBoundary extends Component {
  state = { failure: null, resetKey: this.props.resetKey }

  static getDerivedStateFromError(failure) {
    return { failure: { value: failure } }
  }

  static getDerivedStateFromProps(props, state) {
    if (props.resetKey === state.resetKey) return null
    return { failure: null, resetKey: props.resetKey }
  }

  componentDidCatch(failure) {
    reportUncaught(failure)
  }

  render() {
    if (this.state.failure === null) return this.props.children
    return <div className="alert err">{errorText(this.state.failure.value)}</div>
  }
}

export default ScreenBoundary
