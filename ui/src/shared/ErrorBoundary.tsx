import { Component, type ErrorInfo, type ReactNode } from "react";
import { translate } from "./i18n";

interface Props {
  resetKey?: string;
  title?: string;
  description?: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
  key?: string;
}

/** Keeps a throwing page from blanking the whole window. */
export default class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, key: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    // Navigating away clears the error.
    if (props.resetKey !== state.key) return { key: props.resetKey, error: null };
    return null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[ErrorBoundary] UI 渲染异常:", error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="card error-panel" role="alert">
        <h2>{this.props.title ?? translate("app.moduleErrorTitle")}</h2>
        <p className="muted">{this.props.description ?? translate("app.moduleErrorDescription")}</p>
        <pre>{error.message}</pre>
        <button type="button" className="btn" onClick={() => this.setState({ error: null })}>
          {translate("app.retry")}
        </button>
      </div>
    );
  }
}
