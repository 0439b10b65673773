-- Registration is open to anyone, so the clients that never received a code are dropped when too
-- many pile up. Telling them apart looks up codes by client, and deleting a client makes SQLite
-- look for the codes and tokens its foreign keys cascade to: without these indexes each of those
-- look-ups reads its whole table, and the token tables are never purged.
CREATE INDEX idx_authorization_codes_client_id ON authorization_codes(client_id);
CREATE INDEX idx_access_tokens_client_id ON access_tokens(client_id);
CREATE INDEX idx_refresh_tokens_client_id ON refresh_tokens(client_id);
