// What the window shows when the page itself fails to render.
import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: Error | null;
}

export class StartupFailure extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('Zarn failed to start:', error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.error) return this.props.children;
    return (
      <div className="startup-failure" role="alert">
        <h1>Zarn failed to start</h1>
        <p>{this.state.error.message}</p>
      </div>
    );
  }
}
